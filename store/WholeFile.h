#pragma once

#include <QByteArray>
#include <QString>

namespace qiv {

// Replaces the file at path with bytes, whole or not at all: written beside
// it and renamed over it (QSaveFile), unbuffered and the count checked, for
// Qt takes a write cut short (a full disk, a file size limit) for done, in
// write() as at the commit. Anything short of the whole leaves the file of
// that name as it was.
enum class WholeFile { Saved, Cut, Failed };
// *why: the system's words when Failed.
WholeFile saveWholeFile(const QString& path, const QByteArray& bytes, QString* why = nullptr);

// The words for a file cut short, as the messages say them.
inline QString cutShortText() { return QStringLiteral("只写入了一部分（磁盘已满？）"); }

}  // namespace qiv
