/*
 * Checks, loads, saves and proposes the four texts of a billing period, and swaps a finished
 * result into the database together with them. A field's number alone decides its settings section
 * and key, which loading and saving both rely on. Texts become numbers through recognizeDate,
 * where an unreadable one counts as 0, so checkPeriodField has to pass before the order check or
 * periodKeys mean anything.
 */
#include "billing/Period.h"

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "store/Database.h"
#include "store/Settings.h"

namespace qiv {

namespace {

const QString kApp = QStringLiteral("qiv");
const QString kInvalid = QStringLiteral("输入非法");

QString sectionOf(int field) {
  return field < PeriodTexts::EndDate ? QStringLiteral("startup") : QStringLiteral("end");
}

// Field 2, the end date, is even and not below EndDate, so it lands in section end under key date.
QString keyOf(int field) {
  return field % 2 == 0 ? QStringLiteral("date") : QStringLiteral("time");
}

double valueOf(const QString& text) { return recognizeDate(text).value_or(0); }

}  // namespace

QString periodFieldMessage(int field) {
  switch (field) {
    case PeriodTexts::StartDate:
      return QStringLiteral("计费开始日期不是合法日期值");
    case PeriodTexts::StartTime:
      return QStringLiteral("计费开始时间不是合法时间值");
    case PeriodTexts::EndDate:
      return QStringLiteral("计费截止日期不是合法日期值");
    // EndTime, and also any number outside the four fields.
    default:
      return QStringLiteral("计费截止时间不是合法时间值");
  }
}

bool checkPeriodField(int field, const QString& text, Prompter& p) {
  if (recognizeDate(text)) return true;
  p.message(periodFieldMessage(field), kInvalid, Prompter::Icon::Warning);
  return false;
}

bool checkPeriodOrder(const PeriodTexts& t, Prompter& p) {
  bool ok = true;
  const double startDate = valueOf(t[PeriodTexts::StartDate]);
  const double endDate = valueOf(t[PeriodTexts::EndDate]);
  if (endDate < startDate) {
    p.message(QStringLiteral("开始计费的日期迟于截止日期"), kInvalid, Prompter::Icon::Warning);
    ok = false;
  }
  // Times count only on equal dates, so at most one of the two messages appears; equal times pass.
  if (endDate == startDate &&
      valueOf(t[PeriodTexts::EndTime]) < valueOf(t[PeriodTexts::StartTime])) {
    p.message(QStringLiteral("开始计费的时间迟于截止时间"), kInvalid, Prompter::Icon::Warning);
    ok = false;
  }
  return ok;
}

PeriodKeys periodKeys(const PeriodTexts& t) {
  PeriodKeys k;
  k.start = periodKey(valueOf(t[PeriodTexts::StartDate]), valueOf(t[PeriodTexts::StartTime]));
  k.end = periodKey(valueOf(t[PeriodTexts::EndDate]), valueOf(t[PeriodTexts::EndTime]));
  return k;
}

PeriodTexts loadPeriod() {
  PeriodTexts t;
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) {
    t[f] = ReadSetting(kApp, sectionOf(f), keyOf(f), QString());
  }
  return t;
}

PeriodTexts monthBefore(const QDate& today) {
  // Starting from day 1 keeps addMonths from clipping the day. For 15 March this is 1 February, so
  // the period runs from 31 January 23:59:59 to 1 March 00:00:00.
  const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
  PeriodTexts t;
  t[PeriodTexts::StartDate] = first.addDays(-1).toString(Qt::ISODate);
  t[PeriodTexts::StartTime] = QStringLiteral("23:59:59");
  t[PeriodTexts::EndDate] = first.addMonths(1).toString(Qt::ISODate);
  t[PeriodTexts::EndTime] = QStringLiteral("00:00:00");
  return t;
}

namespace {

// The four texts in one change of the file; returns the way back.
SettingsChanges storePeriod(const PeriodTexts& t) {
  SettingsChanges changes;
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) changes.write(sectionOf(f), keyOf(f), t[f]);
  // apply hands back the changes that restore the earlier texts; savePeriod drops them,
  // replaceResult keeps them until the commit is through.
  return settingsFor(kApp).apply(changes);
}

}  // namespace

void savePeriod(const PeriodTexts& t) { storePeriod(t); }

void emptyOutput(Database& db) { db.exec(QStringLiteral("DELETE FROM output")); }

void replaceResult(Database& db, const PeriodTexts* period,
                   const std::function<void()>& writeRows) {
  Transaction tx(db);
  emptyOutput(db);
  // An exception here leaves before the commit and before the settings are touched.
  writeRows();
  if (!period) {
    tx.commit();
    return;
  }
  // The settings are a file of their own: the period is saved while the
  // transaction holds the database, just before the commit, and put back
  // should the commit fail.
  const SettingsChanges back = storePeriod(*period);
  try {
    tx.commit();
  } catch (const DbError&) {
    try {
      settingsFor(kApp).apply(back);
    } catch (const SettingsError&) {
      // The commit's error is the one to report.
    }
    throw;
  }
}

}  // namespace qiv
