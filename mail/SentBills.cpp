/*
 * Keeps a record of mailed bills as tab-separated lines of time, period and a third field, and
 * answers from it when something was last sent. record() and recordMonth() add a line through
 * append(); lastSent() and monthMailed() read the whole file through latest(), each with its own
 * match. Nothing is cached, so every question sees the file as it is then.
 */
#include "mail/SentBills.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSet>

#include "store/Paths.h"
#include "store/Settings.h"

namespace qiv::SentBills {

namespace {

QString filePath() { return paths::sentBillsPath(); }

// The period field of a month's note: no billing period looks like it.
QByteArray monthField(const QString& month) { return "monthly " + month.toUtf8(); }

// The line goes out in one write at the end of the file, and a short write counts as failure. A
// symbolic link at the path is refused, and the mode applies only when the file is created.
bool append(const QByteArray& line) {
  const int fd = ::open(QFile::encodeName(filePath()).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
  return (::close(fd) == 0) && n == line.size();
}

QByteArray now() {
  // The fixed offset makes Qt write it out, as in 2024-03-05T10:00:00+08:00; a local time would be
  // written without one.
  const QDateTime t = QDateTime::currentDateTime();
  return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toLatin1();
}

// The latest time of the lines whose period and third field match.
template <typename Match>
std::optional<QDateTime> latest(Match&& match) {
  const int fd =
      ::open(QFile::encodeName(filePath()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  QFile f;
  // Once open succeeds, f owns fd and closes it; only after a failure is it closed by hand.
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<QDateTime> last;
  while (!f.atEnd()) {
    const QList<QByteArray> fields = f.readLine().trimmed().split('\t');
    // A line without exactly three fields is skipped, not treated as an error.
    if (fields.size() != 3 || !match(fields[1], fields[2])) continue;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
    // The greatest time wins, not the last line, so the order of the lines does not matter.
    if (when.isValid() && (!last || when > *last)) last = when;
  }
  return last;
}

QByteArray hashOf(const QString& text) {
  return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
}

}  // namespace

QString currentPeriod() {
  const QString app = QStringLiteral("qiv");
  const QString p = ReadSetting(app, "startup", "Date") + u' ' +
                    ReadSetting(app, "startup", "Time") + QStringLiteral(" - ") +
                    ReadSetting(app, "end", "Date") + u' ' + ReadSetting(app, "end", "Time");
  // A tab or line break would break the file's lines.
  return QString(p).replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
}

std::optional<QDateTime> lastSent(const QString& period, const QStringList& texts) {
  // Hashing the texts first lets one pass over the file answer for all of them.
  QSet<QByteArray> wanted;
  for (const QString& t : texts) wanted.insert(hashOf(t));
  const QByteArray p = period.toUtf8();
  return latest([&](const QByteArray& field, const QByteArray& hash) {
    return field == p && wanted.contains(hash);
  });
}

bool record(const QString& period, const QString& text) {
  return append(now() + '\t' + period.toUtf8() + '\t' + hashOf(text) + '\n');
}

std::optional<QDateTime> monthMailed(const QString& month) {
  const QByteArray m = monthField(month);
  return latest([&](const QByteArray& field, const QByteArray&) { return field == m; });
}

bool recordMonth(const QString& month) {
  // The word in the third field keeps the line at three fields, as latest() demands; monthMailed()
  // ignores what it says.
  return append(now() + '\t' + monthField(month) + "\tmailed\n");
}

}  // namespace qiv::SentBills
