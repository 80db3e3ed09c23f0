/*
 * Supplies one fixed list of settings keys, which callers share by reference and can test a key
 * against.
 */
#include "store/OwnSettings.h"

namespace qiv {

const QStringList& ownSystemKeys() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const QStringList keys{
      QStringLiteral("MailTls"),
      QStringLiteral("MailCaFile"),
      QStringLiteral("MailUser"),
      QStringLiteral("MailPasswordFile"),
      QStringLiteral("MailFrom"),
      QStringLiteral("MailFromName"),
      QStringLiteral("MailSubject"),
      QStringLiteral("MailParallel"),
      QStringLiteral("MailRetryPause"),
      QStringLiteral("MailTimeout"),
      QStringLiteral("MailRequireAddress"),
      QStringLiteral("BillMode"),
      QStringLiteral("LogStore"),
      QStringLiteral("Connections"),
  };
  return keys;
}

}  // namespace qiv
