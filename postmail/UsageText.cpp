/*
 * Holds the help text of the mail sender as a fixed list of lines and joins them into one string
 * with CR LF ends. Nothing in it is computed from the option parser or the sending code: the
 * defaults (ports 25 and 465, 300 seconds), the exit statuses and the log line format are typed in
 * by hand. A change to one of those elsewhere therefore has to be repeated here, or the help will
 * no longer match the program.
 */
#include "postmail/UsageText.h"

#include <QStringList>

namespace qiv {

// Gives each caller its own string, so changing the result leaves the stored lines as they were.
// main() relies on this: it turns the CR LF pairs into plain LF in its copy before printing it on
// a terminal.
QString postmailUsageText() {
  // Built once, on the first call, and kept for later ones; C++ makes that first set-up sound even
  // when two threads arrive together. Entries carry no line end of their own, and an empty
  // QString() stands for a blank line. Descriptions of the short options start after 17 characters
  // as printed, not as typed: each \" in the source is one character on screen, so the -F line
  // looks shifted here but lines up in the output.
  static const QStringList lines = {
      QStringLiteral("postmail 1.0 - sends one message to one or more recipients over SMTP"),
      QStringLiteral("The mail sender of the qiv billing system."),
      QString(),
      QStringLiteral("Usage: postmail [options] recipient [recipient ...] [<file]"),
      QString(),
      QStringLiteral("Options (a value may follow its option directly or as the next argument):"),
      QStringLiteral(
          "  -S subject     the subject line; sent RFC 2047 encoded when it is not ASCII"),
      QStringLiteral("  -f address     the sender's address (envelope and From header); required"),
      QStringLiteral("  -F \"name\"      the sender's full name, shown in the From header"),
      QStringLiteral("  -H host[:port] the mail host that takes the message; port 25 by default;"),
      QStringLiteral("                 an IPv6 address goes in brackets: [::1]:2525; required."),
      QStringLiteral("                 Also smtp://host[:port], and smtps://host[:port] for TLS"),
      QStringLiteral("                 from the first byte (port 465 by default)"),
      QStringLiteral("  -T mode        required: STARTTLS or nothing (the default for smtps://"),
      QStringLiteral("                 and with -U); opportunistic: STARTTLS when offered (the"),
      QStringLiteral("                 default otherwise); off: never"),
      QStringLiteral("  -C file        also trust the CA certificates in file (a private CA)"),
      QStringLiteral("  -U user        log in as user; the password is the first line read from"),
      QStringLiteral("                 the descriptor of --password-fd, else the environment"),
      QStringLiteral("                 variable QIV_MAIL_PASSWORD, never the command line; it"),
      QStringLiteral("                 goes to another host only over TLS"),
      QStringLiteral("  --password-fd N  read the password of -U from open descriptor N"),
      QStringLiteral("  --state-dir dir  append to dir/mail.log instead of the default"),
      QStringLiteral("  -t seconds     give up after this long (300 by default)"),
      QStringLiteral("  <file          read the message from file instead of standard input"),
      QStringLiteral("  -h, --help     show this text"),
      QString(),
      QStringLiteral("The message is plain text in code page 936 (GBK/GB18030). It is sent as"),
      QStringLiteral("UTF-8 text (text/plain; charset=UTF-8) with CR LF line ends, base64"),
      QStringLiteral("encoded, with the headers Date, From, To, Subject, Message-ID and MIME."),
      QStringLiteral("The host's certificate is always checked, against the system's CAs and"),
      QStringLiteral("the file of -C."),
      QStringLiteral("Carriage returns and line feeds in the subject or the full name become"),
      QStringLiteral("blanks. An address is refused unless it is plain ASCII local@domain"),
      QStringLiteral("without blanks, controls or <>()[],;:\"\\ in it."),
      QString(),
      QStringLiteral("Exit status:"),
      QStringLiteral("  0  the mail host accepted the message for every recipient"),
      QStringLiteral("  1  sending failed: host unreachable, recipient refused, TLS or"),
      QStringLiteral("     protocol error; nothing is sent when one recipient is refused"),
      QStringLiteral("  2  the command line or the message cannot be used (no mail host,"),
      QStringLiteral("     bad address, unreadable file, text not in code page 936, no password)"),
      QStringLiteral("  75 failed for now, another try may do: a 4xx answer, a refused or"),
      QStringLiteral("     dropped connection"),
      QStringLiteral("The reason of a failure is printed on standard error, the server's answer"),
      QStringLiteral("to a sent message on standard output. Every run appends one line to"),
      QStringLiteral("mail.log in the state folder (--state-dir, else ~/.local/share/qiv/state),"),
      QStringLiteral("mode 0600:"),
      QStringLiteral("  time <TAB> recipients <TAB> sent | failed: reason <TAB> server's answer"),
      QString(),
      QStringLiteral("Example:"),
      QStringLiteral("  postmail -S\"Fee Form\" -fbilling@example.org -F\"qiv billing\" \\"),
      QStringLiteral("           -H mail.example.org:2525 user@example.org <temp.txt"),
  };
  // join() puts the separator only between entries, so the last line needs its own CR LF added.
  // For example, the entries "a", "" and "b" become a, CR LF, CR LF, b, CR LF: one blank line in
  // the middle and a closed last line.
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

}  // namespace qiv
