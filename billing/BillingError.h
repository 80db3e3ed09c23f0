#pragma once

#include <QString>

#include "store/Error.h"

namespace qiv {

// A billing run that cannot give a right result, such as a sum beyond the
// range of its column: the run stops and changes nothing.
class BillingError : public Error {
 public:
  explicit BillingError(const QString& message) : Error(message) {}
};

}  // namespace qiv
