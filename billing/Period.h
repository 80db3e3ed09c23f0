#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <functional>

#include "store/Prompter.h"

namespace qiv {

class Database;

// The four fields of a billing period, as typed, in field order: start date,
// start time, end date, end time.
struct PeriodTexts {
  enum Field { StartDate = 0, StartTime, EndDate, EndTime, FieldCount };
  std::array<QString, FieldCount> text;

  QString& operator[](int field) { return text[size_t(field)]; }
  const QString& operator[](int field) const { return text[size_t(field)]; }
};

// The period keys of a checked period.
struct PeriodKeys {
  double start = 0;
  double end = 0;
};

// The message shown when a field's text is not a date or time.
QString periodFieldMessage(int field);

// The check that Enter runs on a field: true for a text that reads as a date,
// a time or both; otherwise shows the field's message and returns false.
bool checkPeriodField(int field, const QString& text, Prompter& p);

// The two order checks, dates with dates and times with times, each with its
// own message; true when both pass. The fields must have passed their checks.
bool checkPeriodOrder(const PeriodTexts& t, Prompter& p);

PeriodKeys periodKeys(const PeriodTexts& t);

// The last period, from the settings "startup" and "end" (empty when missing),
// and saving a new one as typed, all four texts in one change of the file.
PeriodTexts loadPeriod();
void savePeriod(const PeriodTexts& t);

// The period offered while none is saved: the calendar month before today,
// with the same strict bounds as the monthly job (after the last second of
// the month before it, before the first instant of the month after), so that
// every record, stored in whole seconds, falls into exactly one month.
PeriodTexts monthBefore(const QDate& today);

// Removes every row of output before a run.
void emptyOutput(Database& db);

// The end of a billing run: output emptied, the new rows written by
// writeRows, and the period (when given) saved with them, as one transaction.
// A reader sees the old result or the new one, and a run that fails here or
// is killed leaves the old result with the old period.
void replaceResult(Database& db, const PeriodTexts* period, const std::function<void()>& writeRows);

}  // namespace qiv
