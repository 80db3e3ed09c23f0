#pragma once

#include <QStringView>
#include <optional>

namespace qiv {

// A date value: days since 1899-12-30, with the time of day as the fraction.
// A time alone is a value below 1, a time on the zero date.

// The date recognition of the period fields. Accepted, with optional blanks
// around: a date "YYYY-M-D", "YYYY/M/D", "YYYY.M.D" or "YYYY年M月D日" (leading
// zeros optional, year 100 to 9999, real calendar days only); a time "H:MM" or
// "H:MM:SS" (24-hour); or a date, blanks or a single "T", and a time.
std::optional<double> recognizeDate(QStringView text);

// Day number of a calendar date, counted from 1899-12-30.
int dayNumber(int year, int month, int day);

// The storage forms of qiv.db, read from UTF-8 bytes without allocating:
// "YYYY-MM-DD" gives the day number, "HH:MM:SS" the seconds since midnight.
bool parseStoredDate(const char* p, int n, int* days);
bool parseStoredTime(const char* p, int n, int* seconds);

// A column value that should hold a date or a time: the storage form when it
// is in it, otherwise the date recognition. Nothing for text that is neither.
std::optional<double> dateValueOfText(const char* p, int n);

}  // namespace qiv
