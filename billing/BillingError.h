#pragma once

#include <QString>
#include <stdexcept>

namespace qiv {

// A billing run that cannot give a right result, such as a sum beyond the
// range of its column: the run stops and changes nothing.
class BillingError : public std::runtime_error {
 public:
  explicit BillingError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace qiv
