/*
 * Assembles the mail as bytes: buildMessage writes the headers, then puts the body through
 * crlfLines, UTF-8 and base64 in that order, because line ends have to be settled before they are
 * encoded. Addresses and the Message-ID go in as they are, so the options must have passed
 * parseMailOptions, which admits only plain ASCII addresses.
 */
#include "postmail/MessageBuilder.h"

#include <QLocale>

#include "postmail/HeaderText.h"

namespace qiv {

QByteArray mailDate(const QDateTime& when) {
  const QLocale c = QLocale::c();
  const int offset = when.offsetFromUtc() / 60;
  // The sign is written apart, so hours and minutes need the absolute value: -210 minutes become
  // -0330.
  const int a = offset < 0 ? -offset : offset;
  return c.toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
         (offset < 0 ? '-' : '+') + QByteArray::number(a / 60).rightJustified(2, '0') +
         QByteArray::number(a % 60).rightJustified(2, '0');
}

QString crlfLines(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 16);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r') {
      out += QStringLiteral("\r\n");
      // Skips the LF of a pair, which would otherwise give a second line end.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      out += QStringLiteral("\r\n");
    } else {
      out += c;
    }
  }
  return out;
}

QByteArray buildMessage(const MailOptions& o, const QString& body, const QDateTime& when,
                        const QByteArray& messageId) {
  QByteArray m;
  m += "Date: " + mailDate(when) + "\r\n";
  m += "From: ";
  if (!oneLine(o.fullName).trimmed().isEmpty()) m += encodePhrase(o.fullName) + ' ';
  m += '<' + o.sender.toLatin1() + ">\r\n";
  m += "To: ";
  for (qsizetype i = 0; i < o.recipients.size(); ++i) {
    if (i > 0) m += ",\r\n ";
    m += o.recipients[i].toLatin1();
  }
  m += "\r\n";
  m += "Subject: " + encodeUnstructured(o.subject) + "\r\n";
  m += "Message-ID: " + messageId + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: base64\r\n";
  m += "\r\n";
  const QByteArray encoded = crlfLines(body).toUtf8().toBase64();
  // 136 encoded characters give lines of 76 and 60; an empty body gives none.
  for (qsizetype pos = 0; pos < encoded.size(); pos += 76) m += encoded.mid(pos, 76) + "\r\n";
  return m;
}

}  // namespace qiv
