#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qiv {

struct SendResult {
  bool accepted = false;
  QString reason;  // why not, when not accepted
};

// Hands one message to the SMTP server at host:port with libcurl, with
// STARTTLS when the server offers it (and its certificate checked then).
// Accepted means the server took the message for every recipient; a refused
// recipient fails the whole run. Needs curl_global_init() done.
SendResult sendMail(const QString& host, int port, const QString& sender,
                    const QStringList& recipients, const QByteArray& message);

}  // namespace qiv
