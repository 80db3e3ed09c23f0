#include "logstore/PgBilling.h"

#include <QThread>

#include "logstore/PgConnection.h"
#include "logstore/PgLogSnapshot.h"

namespace qiv {

namespace {

// The reader's pieces one after the other on its first connection.
class InOrder final : public LogSource {
 public:
  InOrder(PgLogSnapshot& r, PeriodKeys period, int connections) : r_(r) {
    r_.open(period, LogSnapshot::Rows::Charged, connections);
  }
  bool empty() { return r_.empty(); }
  qint64 start(const PeriodKeys&) { return 0; }
  bool next(LogRecord& rec) override {
    for (;;) {
      if (!cur_) {
        if (p_ >= r_.pieces()) return false;
        cur_ = r_.piece(0, p_++);
      }
      if (cur_->next(rec)) return true;
      cur_.reset();
    }
  }

 private:
  PgLogSnapshot& r_;
  int p_ = 0;
  std::unique_ptr<LogSource> cur_;
};

}  // namespace

int defaultLogStoreConnections() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

LogStoreBilling::LogStoreBilling(const LogStoreTarget& target, int connections)
    : target_(target), connections_(connections) {
  if (target_.postgres) first_ = std::make_unique<PgConnection>(PgConnection::open(target_.url));
}

LogStoreBilling::~LogStoreBilling() = default;

ScanResult LogStoreBilling::scan(Database& db, PeriodKeys period, Prompter& prompter,
                                 const ScanHooks& hooks) {
  FeeComputation fc(db, period, prompter);
  if (!first_) return fc.ScanLog(hooks);
  PgLogSnapshot reader(std::move(*first_), target_.url);
  first_.reset();
  InOrder source(reader, period, connections_);
  return fc.ScanLog(source, hooks);
}

}  // namespace qiv
