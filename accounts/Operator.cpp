/*
 * Looks up the real user id's login name, falling back to its digits.
 */
#include "accounts/Operator.h"

#include <pwd.h>
#include <unistd.h>

namespace qiv::accounts {

QString currentOperator() {
  if (const passwd* pw = getpwuid(getuid())) return QString::fromLocal8Bit(pw->pw_name);
  return QString::number(getuid());
}

}  // namespace qiv::accounts
