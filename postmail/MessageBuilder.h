#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "postmail/MailOptions.h"

namespace qiv {

// The date as RFC 5322 writes it: "Tue, 05 Mar 2024 10:00:00 +0800".
QByteArray mailDate(const QDateTime& when);

// The whole message as it goes over the wire: header lines, a blank line and
// the body, every line ended by CR LF. The body is UTF-8 text sent as base64,
// so neither long lines, nor a server without 8BITMIME, nor a line that
// starts with a dot can change it on the way.
QByteArray buildMessage(const MailOptions& options, const QString& body, const QDateTime& when,
                        const QByteArray& messageId);

// The body text with every CR LF, lone CR and lone LF made a CR LF.
QString crlfLines(const QString& text);

}  // namespace qiv
