#pragma once

#include "store/Error.h"

namespace qiv::accounts {

// A refusal or failure of the accounts: a period that may not be closed, a
// payment line that does not read, a list that could not be written. The
// message names the value, the file and the line.
class AccountsError : public Error {
 public:
  explicit AccountsError(const QString& message, const QString& caption = QStringLiteral("错误"))
      : Error(message, caption) {}
};

}  // namespace qiv::accounts
