/*
 * Writes the bytes through QSaveFile, which puts them under the final name only at commit.
 */
#include "store/WholeFile.h"

#include <QSaveFile>

namespace qiv {

WholeFile saveWholeFile(const QString& path, const QByteArray& bytes, QString* why) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    if (why) *why = f.errorString();
    return WholeFile::Failed;
  }
  if (f.write(bytes) != bytes.size()) {
    // why stays untouched for Cut; save in Settings.cpp uses cutShortText instead.
    f.cancelWriting();
    return WholeFile::Cut;
  }
  if (!f.commit()) {
    if (why) *why = f.errorString();
    return WholeFile::Failed;
  }
  return WholeFile::Saved;
}

}  // namespace qiv
