#include "postmail/UsageText.h"

namespace qiv {

QString postmailUsageText() {
  return QStringLiteral("postmail - sends one message over SMTP\r\n");
}

}  // namespace qiv
