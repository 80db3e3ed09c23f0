#pragma once

#include "billing/FeeComputation.h"

namespace qiv {

class Database;

// The billing run over the log of qiv.db, its rows read and charged in parts
// at the same time, each part on a connection and a thread of its own, the
// users of the parts then merged in table order. The result is that of
// reading the rows in turn: the same rows of output in the same order, the
// same fees to the bit (the fees are summed exactly), the same counts and
// messages (the records in no range are told after the parts, as many times
// as in turn, until 全部忽略 is chosen).
//
// The parts are read in one state of the file: they take their read
// transactions while this connection holds the write lock, in the state in
// which the rows were placed. When that cannot be had (another program
// wrote in between), when the period holds too few records to share out,
// and when a part fails, the rows are read in turn on this connection (so a
// run that fails, fails as the run in turn does).
ScanResult scanInParts(FeeComputation& fc, Database& db, const ScanHooks& hooks);

// Records a part holds at least; parts at most (also no more than the
// machine's threads).
inline constexpr qint64 kPartRecords = 4096;
inline constexpr int kMostParts = 4;

}  // namespace qiv
