#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "postmail/MailOptions.h"

namespace qiv {

struct SendResult {
  bool accepted = false;
  // A failure that another try may mend: a 4xx answer, a refused or dropped
  // connection.
  bool temporary = false;
  QString reason;  // why not, when not accepted
  QString reply;   // the server's last answer (its failure answer when it refused)
};

// Hands one message to the SMTP server of the options with libcurl, TLS as
// the options ask, certificates always verified (against the system's store
// and the options' CA file). Accepted means the server took the message for
// every recipient; a refused recipient fails the whole run. The password
// (for options.user) is used for the login only. Needs curl_global_init() done.
SendResult sendMail(const MailOptions& options, const QString& password, const QByteArray& message);

}  // namespace qiv
