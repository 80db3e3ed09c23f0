/*
 * Turns each key line into a settings change or into table rows. ProcessKey chooses by section,
 * ignoring letter case; the three zone sections share zoneKey, which hands on a class number that
 * ends up in the row's Type. Time and address rows have their fields counted first and all their
 * numbers converted before addRow, so a bad value throws before that line has stored anything.
 * setLine must be called ahead of each ProcessKey, because messages and exceptions quote line_.
 */
#include "config/KeyHandler.h"

#include "config/ConfigStop.h"
#include "config/Fields.h"
#include "config/Numbers.h"

namespace qiv {

namespace {

const QString kError = QStringLiteral("错误");

// The numbers are stored as they stand in the Type column of timezone and IPZone rows, so changing
// one changes the stored data.
enum ZoneClass { Cheap = 1, Free = 2, Expensive = 3 };

// A stored row holds its fees and classes as integers.
QVariant whole(qint64 v) { return QVariant::fromValue<qlonglong>(v); }

QString quoted(const QString& text) { return QStringLiteral("“") + text + QStringLiteral("”"); }

// Adds one row of named values to a table of the run.
void addRow(Recordset& table, std::initializer_list<std::pair<QString, QVariant>> values) {
  Recordset::Values byPosition;
  // Columns are found by name, so callers may list the values in any order.
  for (const auto& [name, v] : values) byPosition.append({table.field(name), v});
  table.insertRow(byPosition);
}

}  // namespace

KeyHandler::KeyHandler(Prompter& prompter, Recordset& groups, Recordset& emails,
                       Recordset& timezone, Recordset& ipzone, SettingsChanges& settings)
    : prompter_(prompter),
      groups_(groups),
      emails_(emails),
      timezone_(timezone),
      ipzone_(ipzone),
      settings_(settings) {}

void KeyHandler::ProcessKey(const QString& section, const QString& key, const QString& value) {
  const QString name = section.toLower();
  if (name == QLatin1String("system")) {
    // The section is written in lower case however the file spells it, while the key keeps its own
    // spelling.
    settings_.write(QStringLiteral("system"), key, value);
  } else if (name == QLatin1String("cheap")) {
    zoneKey(Cheap, key, value);
  } else if (name == QLatin1String("free")) {
    zoneKey(Free, key, value);
  } else if (name == QLatin1String("expensive")) {
    zoneKey(Expensive, key, value);
  } else if (name == QLatin1String("email")) {
    emailRow(key, value);
  } else if (name == QLatin1String("groups")) {
    groupRows(key, value);
  } else {
    prompter_.message(QStringLiteral("不可识别的段名！ ") + section, kError,
                      Prompter::Icon::Exclamation);
    ++skipped_;
  }
}

void KeyHandler::zoneKey(int zoneClass, const QString& key, const QString& value) {
  const QString k = key.toLower();
  // A timezone key is taken in all three classes. Beyond that, the expensive class knows only
  // receive and send, so an ip line there is counted as skipped without a message.
  if (k == QLatin1String("timezone")) {
    timezoneRow(zoneClass, value);
  } else if (zoneClass == Expensive) {
    if (k == QLatin1String("receive")) {
      // A second "receive" before "send" replaces the fee of the first.
      const qint16 fee = number(value);
      // The replaced line loaded nothing and is counted here; one still pending at the end is
      // added by skipped().
      if (pendingReceive_) ++skipped_;
      pendingReceive_ = fee;
    } else if (k == QLatin1String("send")) {
      if (!pendingReceive_) {
        lineMessage(QStringLiteral("行的send之前没有receive行，已忽略"));
        ++skipped_;
        return;
      }
      const qint16 send = number(value);
      // The pair becomes one range over all IPv4 addresses: receive=3 followed by send=5 stores
      // RecvdFee 3 and SendFee 5.
      addRow(ipzone_, {{QStringLiteral("StartupAddr"), QStringLiteral("0.0.0.0")},
                       {QStringLiteral("EndAddr"), QStringLiteral("255.255.255.255")},
                       {QStringLiteral("RecvdFee"), whole(*pendingReceive_)},
                       {QStringLiteral("SendFee"), whole(send)},
                       {QStringLiteral("TimeFee"), whole(0)},
                       {QStringLiteral("Type"), whole(Expensive)}});
      // The next send needs a receive of its own, and skipped() must stop counting this one.
      pendingReceive_.reset();
    } else {
      ++skipped_;
    }
  } else if (k == QLatin1String("ip")) {
    ipRow(zoneClass, value, false);
  } else if (k == QLatin1String("ipzone")) {
    ipRow(zoneClass, value, true);
  } else {
    ++skipped_;
  }
}

void KeyHandler::timezoneRow(int zoneClass, const QString& value) {
  if (!hasFields(value, 4)) return;
  const QString f1 = field(value, 1);
  const QString f2 = field(value, 2);
  const QString start = clock(f1 == QLatin1String("*") ? QStringLiteral("0") : f1);
  // ParseTime refuses hour 24, so an end of 2400 or * becomes the last second of the day. The
  // value "*,800,5,10" runs from 00:00:00 to 08:00:00 with fee 5 and rate 10.
  const QString end = (f2 == QLatin1String("2400") || f2 == QLatin1String("*"))
                          ? QStringLiteral("23:59:59")
                          : clock(f2);
  const qint16 timeFee = number(field(value, 3));
  const qint16 rate = number(field(value, 4));
  addRow(timezone_, {{QStringLiteral("StartupTime"), start},
                     {QStringLiteral("EndTime"), end},
                     {QStringLiteral("TimeFee"), whole(timeFee)},
                     {QStringLiteral("Rate"), whole(rate)},
                     {QStringLiteral("Type"), whole(zoneClass)}});
}

void KeyHandler::ipRow(int zoneClass, const QString& value, bool range) {
  if (!hasFields(value, range ? 5 : 4)) return;
  // Number of the first fee field: 3 in the range "a,b,1,2,3", 2 in the single address "a,1,2,3",
  // which is stored as a range from a to a.
  const int fees = range ? 3 : 2;
  const QString first = field(value, 1);
  const QString last = range ? field(value, 2) : first;
  const qint16 send = number(field(value, fees));
  const qint16 receive = number(field(value, fees + 1));
  const qint16 time = number(field(value, fees + 2));
  addRow(ipzone_, {{QStringLiteral("StartupAddr"), first},
                   {QStringLiteral("EndAddr"), last},
                   {QStringLiteral("SendFee"), whole(send)},
                   {QStringLiteral("RecvdFee"), whole(receive)},
                   {QStringLiteral("TimeFee"), whole(time)},
                   {QStringLiteral("Type"), whole(zoneClass)}});
}

void KeyHandler::groupRows(const QString& group, const QString& value) {
  const int n = fieldCount(value);
  // Empty fields get a row too, so "a,,b" adds three. fieldCount is at least 1, so an empty value
  // still adds one row.
  for (int i = 1; i <= n; ++i) {
    addRow(groups_, {{QStringLiteral("group"), group}, {QStringLiteral("name"), field(value, i)}});
  }
}

void KeyHandler::emailRow(const QString& name, const QString& address) {
  addRow(emails_, {{QStringLiteral("name"), name}, {QStringLiteral("email"), address}});
}

// Surplus fields pass and are not read. On false the line is already reported and counted, so
// callers just return.
bool KeyHandler::hasFields(const QString& value, int needed) {
  if (fieldCount(value) >= needed) return true;
  lineMessage(QStringLiteral("行的字段个数不足"));
  ++skipped_;
  return false;
}

QString KeyHandler::field(const QString& value, int index) {
  return GetField(value, index, prompter_);
}

// A value that does not convert ends the whole run through ConfigStop, whereas a line with too few
// fields is only skipped.
qint16 KeyHandler::number(const QString& text) {
  const auto n = WholeNumber(text);
  if (!n) {
    throw ConfigStop{QStringLiteral("第%1行的数值非法：").arg(line_) + quoted(text)};
  }
  return *n;
}

QString KeyHandler::clock(const QString& text) {
  const auto t = ParseTime(text);
  if (!t) {
    throw ConfigStop{QStringLiteral("第%1行的时间非法：").arg(line_) + quoted(text)};
  }
  // Two-digit parts make text order equal time order: "830" is stored as "08:30:00".
  return t->toString(QStringLiteral("HH:mm:ss"));
}

void KeyHandler::lineMessage(const QString& rest) {
  prompter_.message(QStringLiteral("第%1").arg(line_) + rest, kError, Prompter::Icon::Exclamation);
}

}  // namespace qiv
