#pragma once

#include <QString>
#include <QVariant>

namespace qiv::report {

// What an output column holds, by its name: the fee, byte counts (…Sent,
// …Recvd), connection times in milliseconds (…Connect), or anything else.
enum class Figure { Fee, Bytes, Milliseconds, Other };
Figure figureOf(const QString& column);

// The value as a person reads it in the report grid: a fee with two decimals
// and never in exponent form, bytes in B/KiB/MiB/GiB/TiB, a time as h:mm:ss.
// A value that is not a number (Null, text) is shown as it is.
QString readable(Figure f, const QVariant& v);
// The exact value with its unit, for the tooltip of a readable one; empty
// where the readable text is the value itself.
QString exactTip(Figure f, const QVariant& v);

// A value exactly, as qivctl output writes it: whole numbers in decimal,
// reals in their shortest form that reads back to the same double, Null
// empty, text unchanged.
QString exact(const QVariant& v);

}  // namespace qiv::report
