#pragma once

#include <QString>
#include <optional>

namespace qiv::accounts {

// Money in the accounts is a whole number of fen (hundredths of a yuan).

// A fee as the billing run sums it (yuan) in fen: its exact binary value
// rounded once to the nearest fen, halves to the even fen. Throws
// AccountsError for a fee that is not a number or beyond ±9×10^16 yuan.
qint64 feeToFen(double fee);

// An amount typed or read from a file: yuan with at most two decimals and an
// optional sign ("12", "-3.5", "+0.05"). Nothing for any other text.
std::optional<qint64> parseAmount(const QString& text);

// "12.50", "-0.05": the form parseAmount reads.
QString amountText(qint64 fen);

}  // namespace qiv::accounts
