#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace qiv {

// The order key of an instant given as a date value and a time value: one
// number that orders by date, then by time.
inline double periodKey(double date, double time) { return date * 24 + time; }

// Compares the bound's instant with the log's: 1 when the bound is later,
// 2 when it is earlier, 0 when they are equal.
qint16 CompTime(double boundDate, double boundTime, double logDate, double logTime);

// The four parts of a dotted address, read part by part as 16-bit numbers.
// A text with fewer than four parts starts again from its beginning after its
// last part ("10.0" reads as 10, 0, 10, 0); parts after the fourth are not
// read. Nothing when a part read is not a 16-bit whole number.
std::optional<quint64> ipKey(QStringView text);
std::optional<quint64> ipKey(const char* p, int n);
// The key of a log's address: exactly four dotted numeric parts, else nothing.
std::optional<quint64> addressKey(const char* p, int n);

// An IPv6 address as a 128-bit number: eight groups of up to four hex digits,
// one "::" for a run of zero groups, the last 32 bits optionally as a dotted
// IPv4 address; blanks around allowed. Nothing for any other text.
std::optional<unsigned __int128> ipv6Key(const char* p, int n);
std::optional<unsigned __int128> ipv6Key(QStringView text);
// The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d), as the
// key addressKey gives for a.b.c.d.
std::optional<quint64> mappedIpv4Key(unsigned __int128 v6);

// 0 when the addresses are equal, 1 when SrcIP is the greater, 2 when it is
// the smaller, comparing the parts as numbers in order. -1 when either text
// has a part that is not a 16-bit whole number, so they cannot be compared.
qint16 CompIP(const QString& SrcIP, const QString& DesIP);

// The label of a zone class; a null text for a code that is no class.
QString typeop(qint16 tp);

// Milliseconds since midnight of the time of day of a date value.
qint32 TimeToMs(double value);

// A byte count of the log: 0 for "-", otherwise the text read as a whole
// number (blanks around allowed). Nothing for any other text.
std::optional<qint64> ByteValue(QStringView text);
std::optional<qint64> ByteValue(const char* p, int n);

}  // namespace qiv
