/*
 * Turns a finished traffic report into a folder of CSV files. The folder is made first, then the
 * tables are built in memory, their fields passing through csvField, and only after that are they
 * written one after another. A failure while writing stops the rest, so the files saved before it
 * stay in the folder and in the list of names. Columns holding names are marked as text and get
 * the guard against formulas; number columns go in unguarded.
 */
#include "traffic/TrafficCsv.h"

#include <QDir>

#include "mail/BillText.h"
#include "store/WholeFile.h"

namespace qiv::traffic {

namespace {

// The text of one file, grown line by line. Text columns must be named before the first data line,
// since a line is turned into its final form as it is added.
class Table {
 public:
  explicit Table(const QStringList& header) { line(header, false); }
  void line(const QStringList& fields, bool texts = true) {
    QStringList out;
    out.reserve(fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i) out << csvField(fields[i], texts && isText(i));
    text_ += out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  }
  void textColumns(std::initializer_list<int> cols) { textCols_ = cols; }
  const QString& text() const { return text_; }

 private:
  // Columns are counted from 0 in the order of the header, so a column put in before a text column
  // means new numbers in textColumns.
  bool isText(qsizetype i) const {
    for (int c : textCols_) {
      if (c == i) return true;
    }
    return false;
  }
  QString text_;
  std::vector<int> textCols_;
};

QString n(qint64 v) { return QString::number(v); }
// 17 significant digits bring back the same double when read again; 0.1 is written as
// 0.10000000000000001.
QString real(double v) { return QString::number(v, 'g', 17); }

// The order must be that of kCountsHeader, which the tables use beside it.
QStringList counts(const Counts& c) {
  return {n(c.requests), n(c.denied), n(c.recvd), n(c.sent), n(c.bytes()), n(c.connectMs)};
}
const QStringList kCountsHeader = {QStringLiteral("requests"),    QStringLiteral("denied"),
                                   QStringLiteral("bytes_recvd"), QStringLiteral("bytes_sent"),
                                   QStringLiteral("bytes"),       QStringLiteral("connect_ms")};

}  // namespace

QString csvField(const QString& text, bool isText) {
  QString t = text;
  if (isText && !t.isEmpty()) {
    const QChar c = t.front();
    // A lone - is left as it is, so a user logged without a name keeps that name, while -5 in a
    // text column becomes '-5.
    if (c == '=' || c == '+' || c == '@' || c == '\t' || c == '\r' || (c == '-' && t.size() > 1)) {
      t.prepend(QLatin1Char('\''));
    }
  }
  // Quoting comes after the apostrophe, so that it lands inside the quotes: =a,b becomes "'=a,b".
  // Inner quotes are doubled before the outer ones are put on, or the outer ones would be doubled
  // too.
  if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) ||
      t.contains(QLatin1Char('\r')) || t.contains(QLatin1Char('\n'))) {
    t.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
  }
  return t;
}

// error must point to a string, as it is set without a test; written may be null.
bool writeTrafficCsv(const TrafficReport& r, const QString& dir, QStringList* written,
                     QString* error) {
  if (!QDir().mkpath(dir)) {
    *error = dir + QStringLiteral(": 无法创建文件夹");
    return false;
  }
  std::vector<std::pair<QString, Table>> files;

  Table summary({QStringLiteral("key"), QStringLiteral("value")});
  summary.textColumns({1});
  auto p = [&](const char* k, const QString& v) { summary.line({QLatin1String(k), v}); };
  p("start_date", r.period[PeriodTexts::StartDate]);
  p("start_time", r.period[PeriodTexts::StartTime]);
  p("end_date", r.period[PeriodTexts::EndDate]);
  p("end_time", r.period[PeriodTexts::EndTime]);
  p("billed", r.billedPeriod ? QStringLiteral("1") : QStringLiteral("0"));
  p("requests", n(r.total.requests));
  p("denied", n(r.total.denied));
  p("bytes_recvd", n(r.total.recvd));
  p("bytes_sent", n(r.total.sent));
  p("connect_ms", n(r.total.connectMs));
  p("users", n(qint64(r.users.size())));
  p("sites", n(r.distinctSites));
  p("sites_pruned", r.sitesPruned ? QStringLiteral("1") : QStringLiteral("0"));
  p("skipped", n(r.skipped));
  // The bill's keys are left out for a period that was not billed, so a reader must look them up
  // by key and not by line.
  if (r.billedPeriod) {
    p("bill_bytes_recvd", n(r.billRecvd));
    p("bill_bytes_sent", n(r.billSent));
    p("bill_connect_ms", n(r.billConnectMs));
    p("fee", real(r.fee));
    p("bill_fee", n(r.billFee));
  }
  // The table is copied into the list here: a line added to it later would not reach the file.
  files.emplace_back(QStringLiteral("summary.csv"), summary);

  Table users({QStringLiteral("user"), QStringLiteral("group"), QStringLiteral("requests"),
               QStringLiteral("denied"), QStringLiteral("bytes_recvd"),
               QStringLiteral("bytes_sent"), QStringLiteral("connect_ms"), QStringLiteral("billed"),
               QStringLiteral("bill_bytes_recvd"), QStringLiteral("bill_bytes_sent"),
               QStringLiteral("bill_connect_ms"), QStringLiteral("fee"),
               QStringLiteral("bill_fee")});
  users.textColumns({0, 1});
  Table userSites({QStringLiteral("user"), QStringLiteral("rank"), QStringLiteral("site"),
                   QStringLiteral("requests"), QStringLiteral("denied"),
                   QStringLiteral("bytes_recvd"), QStringLiteral("bytes_sent"),
                   QStringLiteral("bytes"), QStringLiteral("connect_ms"), QStringLiteral("share")});
  userSites.textColumns({0, 2});
  Table userDays(QStringList{QStringLiteral("user"), QStringLiteral("day")} + kCountsHeader);
  userDays.textColumns({0});
  Table userHours(QStringList{QStringLiteral("user"), QStringLiteral("hour")} + kCountsHeader);
  userHours.textColumns({0});
  for (const UserReport& u : r.users) {
    // A user without a bill gets empty fields, not zeros, so that a fee of 0 can be told from no
    // fee.
    const bool b = r.billedPeriod && u.billed;
    users.line({u.name, u.group, n(u.traffic.requests), n(u.traffic.denied), n(u.traffic.recvd),
                n(u.traffic.sent), n(u.traffic.connectMs),
                b ? QStringLiteral("1") : QStringLiteral("0"), b ? n(u.billRecvd) : QString(),
                b ? n(u.billSent) : QString(), b ? n(u.billConnectMs) : QString(),
                b ? real(u.fee) : QString(), b ? n(roundFee(u.fee)) : QString()});
    // Ranks start again at 1 for each user and follow the order of topSites.
    int rank = 0;
    for (const SiteCounts& s : u.topSites) {
      userSites.line(QStringList{u.name, n(++rank), s.host} + counts(s.c) +
                     QStringList{real(s.share)});
    }
    for (const DayCounts& d : u.days)
      userDays.line(QStringList{u.name, dayText(d.day)} + counts(d.c));
    for (int h = 0; h < 24; ++h) {
      // The test is on requests, not bytes, so an hour with nothing but denied requests is still
      // written. The overall hours below have all 24 lines.
      if (u.hours[size_t(h)].requests == 0) continue;
      userHours.line(QStringList{u.name, n(h)} + counts(u.hours[size_t(h)]));
    }
  }
  files.emplace_back(QStringLiteral("users.csv"), users);
  files.emplace_back(QStringLiteral("user_sites.csv"), userSites);
  files.emplace_back(QStringLiteral("user_days.csv"), userDays);
  files.emplace_back(QStringLiteral("user_hours.csv"), userHours);

  Table sites(QStringList{QStringLiteral("rank"), QStringLiteral("site")} + kCountsHeader +
              QStringList{QStringLiteral("share"), QStringLiteral("users")});
  sites.textColumns({1});
  int rank = 0;
  for (const SiteCounts& s : r.sites) {
    sites.line(QStringList{n(++rank), s.host} + counts(s.c) +
               QStringList{real(s.share), n(s.users)});
  }
  files.emplace_back(QStringLiteral("sites.csv"), sites);

  Table days(QStringList{QStringLiteral("day")} + kCountsHeader);
  for (const DayCounts& d : r.days) days.line(QStringList{dayText(d.day)} + counts(d.c), false);
  files.emplace_back(QStringLiteral("days.csv"), days);

  Table hours(QStringList{QStringLiteral("hour")} + kCountsHeader);
  for (int h = 0; h < 24; ++h) hours.line(QStringList{n(h)} + counts(r.hours[size_t(h)]), false);
  files.emplace_back(QStringLiteral("hours.csv"), hours);

  Table deniedUsers({QStringLiteral("user"), QStringLiteral("denied")});
  deniedUsers.textColumns({0});
  for (const NamedCount& d : r.deniedUsers) deniedUsers.line({d.name, n(d.count)});
  files.emplace_back(QStringLiteral("denied_users.csv"), deniedUsers);
  Table deniedSites({QStringLiteral("site"), QStringLiteral("denied")});
  deniedSites.textColumns({0});
  for (const NamedCount& d : r.deniedSites) deniedSites.line({d.name, n(d.count)});
  files.emplace_back(QStringLiteral("denied_sites.csv"), deniedSites);

  for (const auto& [name, table] : files) {
    const QString path = QDir(dir).filePath(name);
    QString why;
    const WholeFile saved = saveWholeFile(path, table.text().toUtf8(), &why);
    // A file cut short gets its own message, since the reason in why is used for the other
    // failures.
    if (saved != WholeFile::Saved) {
      *error = path + QStringLiteral(": ") + (saved == WholeFile::Cut ? cutShortText() : why);
      return false;
    }
    if (written) *written << path;
  }
  return true;
}

}  // namespace qiv::traffic
