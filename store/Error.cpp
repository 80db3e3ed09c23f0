/*
 * Holds a caption and a message for a person.
 */
#include "store/Error.h"

#include <utility>

namespace qiv {

Error::Error(QString message, QString caption) : caption_(std::move(caption)) {
  setMessage(std::move(message));
}

void Error::setMessage(QString message) {
  message_ = std::move(message);
  // what() points into this copy, so both change together.
  utf8_ = message_.toStdString();
}

QString Error::line() const { return caption_ + QStringLiteral(": ") + message_; }

}  // namespace qiv
