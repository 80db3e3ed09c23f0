/*
 * Turns the options and period fields of commands that read the log into checked values. A bad
 * value is reported here, and the caller gets a status or an empty optional to stop on. The lock
 * wait goes to setLockWaitLimit and not to the caller, so readWait has to run before the work that
 * may wait.
 */
#include "cli/LogOptions.h"

#include <cstdio>
#include <memory>

#include "store/LockWait.h"

namespace qiv::cli {

std::optional<LogStoreTarget> logStoreOf(const Args& args, ExitStatus badSetting,
                                         ExitStatus* status) {
  std::optional<QString> given;
  if (args.isSet("log-store")) given = args.value("log-store");
  QString error;
  auto target = configuredLogStore(given, &error);
  if (!target) {
    std::fprintf(stderr, "%s: %s\n", args.command().name, qUtf8Printable(error));
    *status = given ? ExitStatus::Usage : badSetting;
  }
  return target;
}

ExitStatus readConnections(const Args& args, int* connections) {
  if (!args.isSet("connections")) return ExitStatus::Ok;
  bool ok = false;
  const int n = args.value("connections").toInt(&ok);
  if (!ok || n < 1 || n > 64) {
    return args.usageError(QStringLiteral("--connections needs a number from 1 to 64"));
  }
  *connections = n;
  return ExitStatus::Ok;
}

std::optional<PeriodTexts> checkedPeriod(const QStringList& fields, Prompter& p) {
  PeriodTexts t;
  bool valid = true;
  // A list shorter than the fields gives empty texts here, not an out-of-range read.
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) {
    t[f] = fields.value(f);
    if (!checkPeriodField(f, t[f], p)) valid = false;
  }
  if (valid && !checkPeriodOrder(t, p)) valid = false;
  if (!valid) return std::nullopt;
  return t;
}

ExitStatus readWait(const Args& args) {
  if (!args.isSet("wait")) return ExitStatus::Ok;
  bool ok = false;
  const qint64 seconds = args.value("wait").toLongLong(&ok);
  if (!ok || seconds < 0 || seconds > 1'000'000'000) {
    return args.usageError(QStringLiteral("--wait takes a whole number of seconds"));
  }
  // The upper bound keeps the product in range: 1'000'000'000 s becomes 10^12 ms, far inside 64
  // bits.
  setLockWaitLimit(seconds * 1000);
  return ExitStatus::Ok;
}

}  // namespace qiv::cli
