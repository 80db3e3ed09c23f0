/*
 * Sends messages and prompts to standard error and returns at once, without reading a reply.
 */
#include "store/StderrPrompter.h"

#include <cstdio>

namespace qiv {

void StderrPrompter::message(const QString& text, const QString& caption, Icon) {
  std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
  std::fflush(stderr);
}

std::optional<QString> StderrPrompter::input(const QString& prompt, const QString& caption,
                                             const QString&) {
  message(prompt, caption);
  return std::nullopt;
}

bool StderrPrompter::waiting(const QString& text, qint64) {
  // Repeated calls during one wait print once; waitOver clears the flag, so the next wait is
  // announced again.
  if (!waitShown_) message(text, QStringLiteral("请稍候"));
  waitShown_ = true;
  return true;
}

}  // namespace qiv
