/*
 * Turns the argument list into a MailOptions or an error text. One pass over the arguments stores
 * the values, keeping -H and -T as raw text, because options may come in any order and the TLS
 * mode depends on host, -T and user together. After the pass come the addresses, then the host,
 * then the TLS mode, and last the rule for sending a password. The first error found is the one
 * reported.
 */
#include "postmail/MailOptions.h"

#include <QRegularExpression>

#include "postmail/HeaderText.h"

namespace qiv {

namespace {

// "host", "host:port", "smtp://host:port" or "smtps://host:port"; an IPv6
// address goes in brackets.
QString parseHost(const QString& text, MailOptions& o, bool& implicitTls) {
  QString host = text;
  implicitTls = false;
  if (host.startsWith(QLatin1String("smtps://"), Qt::CaseInsensitive)) {
    implicitTls = true;
    o.port = 465;
    host = host.mid(8);
  } else if (host.startsWith(QLatin1String("smtp://"), Qt::CaseInsensitive)) {
    host = host.mid(7);
  }
  // Only one closing slash is dropped; a longer path is left in and fails the host or port check
  // below.
  if (host.endsWith(u'/')) host.chop(1);
  QString port;
  if (host.startsWith(u'[')) {
    const qsizetype close = host.indexOf(u']');
    if (close < 0) return QStringLiteral("invalid mail host \"%1\"").arg(text);
    const QString rest = host.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(u':')) return QStringLiteral("invalid mail host \"%1\"").arg(text);
      port = rest.mid(1);
    }
    // The brackets stay part of the host; isLoopback() compares with them.
    host = host.left(close + 1);
    static const QRegularExpression v6(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\]$"));
    if (!v6.match(host).hasMatch()) return QStringLiteral("invalid mail host \"%1\"").arg(text);
  } else {
    // The first colon splits, so an IPv6 address without brackets is refused: "::1" leaves an
    // empty host, "fe80::1" the port ":1".
    const qsizetype colon = host.indexOf(u':');
    if (colon >= 0) {
      port = host.mid(colon + 1);
      host = host.left(colon);
    }
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_])?$"));
    if (!name.match(host).hasMatch()) return QStringLiteral("invalid mail host \"%1\"").arg(text);
  }
  // Null means no colon was given. "relay:" gives an empty port that is not null, so it is an
  // error and does not fall back to the default.
  if (!port.isNull()) {
    bool ok = false;
    const int p = port.toInt(&ok);
    // toInt() alone would also take a sign, as in "+25".
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!ok || !digits.match(port).hasMatch() || p < 1 || p > 65535)
      return QStringLiteral("invalid port in mail host \"%1\"").arg(text);
    o.port = p;
  }
  o.host = host;
  return {};
}

// This machine itself: its name, an IPv4 loopback address (127.0.0.0/8,
// dotted decimal) or the IPv6 one. A host name such as "127.example.org" is
// another machine.
bool isLoopback(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
      host == QLatin1String("[::1]")) {
    return true;
  }
  static const QRegularExpression v4(
      QStringLiteral("^127\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
                     "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){2}$"));
  return v4.match(host).hasMatch();
}

}  // namespace

ParsedOptions parseMailOptions(const QStringList& args) {
  ParsedOptions r;
  MailOptions& o = r.options;
  QString hostText, tlsText;
  bool hostGiven = false, senderGiven = false;
  // Keeps the first error only; the loop goes on after it, and later failures do not replace it.
  auto fail = [&r](const QString& e) {
    if (r.error.isEmpty()) r.error = e;
  };

  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == u"-h" || a == u"--help") {
      o.help = true;
      continue;
    }
    if (a == u"--version") {
      o.version = true;
      continue;
    }
    // Must come before the short options, which would read the second dash as an option letter.
    // The prefix only selects the branch: the name up to "=" must match exactly, so "--state-dirs"
    // is unknown.
    if (a.startsWith(QLatin1String("--password-fd")) ||
        a.startsWith(QLatin1String("--state-dir"))) {
      const qsizetype eq = a.indexOf(u'=');
      const QString name = eq < 0 ? a : a.left(eq);
      if (name != u"--password-fd" && name != u"--state-dir") {
        fail(QStringLiteral("unknown option \"%1\"").arg(a));
        continue;
      }
      QString value;
      if (eq >= 0) {
        value = a.mid(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        fail(QStringLiteral("option %1 needs a value").arg(name));
        continue;
      }
      if (name == u"--state-dir") {
        if (value.isEmpty()) fail(QStringLiteral("option --state-dir needs a folder"));
        o.stateDir = value;
        continue;
      }
      bool ok = false;
      o.passwordFd = value.toInt(&ok);
      // Refuses a sign, so "-1", the value that stands for no descriptor, cannot be given. Nine
      // digits always fit an int.
      static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
      if (!ok || !digits.match(value).hasMatch())
        fail(QStringLiteral("invalid descriptor \"%1\" for --password-fd").arg(value));
      continue;
    }
    if (a.startsWith(u'<')) {
      QString file = a.mid(1);
      if (file.isEmpty()) {
        if (i + 1 >= args.size()) {
          fail(QStringLiteral("\"<\" is not followed by a file name"));
          continue;
        }
        file = args[++i];
      }
      if (!o.messageFile.isEmpty()) fail(QStringLiteral("more than one message file given"));
      o.messageFile = file;
      continue;
    }
    // A lone "-" is no option and falls through to the recipients. An unknown long option ends
    // here as well, since "-" is not among the letters.
    if (a.size() >= 2 && a[0] == u'-') {
      const QChar opt = a[1];
      if (!QStringLiteral("SfFHTCUt").contains(opt)) {
        fail(QStringLiteral("unknown option \"%1\"").arg(a));
        continue;
      }
      QString value;
      if (a.size() > 2) {
        value = a.mid(2);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like: in "-S -f" the subject is "-f".
        value = args[++i];
      } else {
        fail(QStringLiteral("option -%1 needs a value").arg(opt));
        continue;
      }
      if (opt == u'S') {
        o.subject = value;
      } else if (opt == u'F') {
        o.fullName = value;
      } else if (opt == u'f') {
        o.sender = value;
        senderGiven = true;
      } else if (opt == u'T') {
        tlsText = value;
      } else if (opt == u'C') {
        o.caFile = value;
      } else if (opt == u'U') {
        o.user = value;
      } else if (opt == u't') {
        bool ok = false;
        o.timeout = value.toInt(&ok);
        if (!ok || o.timeout < 1 || o.timeout > 86400)
          fail(QStringLiteral("invalid timeout \"%1\" (seconds, 1 to 86400)").arg(value));
      } else {
        // Only H is left, as the letter check above lets no other through.
        hostText = value;
        hostGiven = true;
      }
      continue;
    }
    o.recipients << a;
  }

  // " -H " + "" + " " + address: the splitter drops the empty host, so -H
  // swallows the address. No host name has an "@" in it.
  if (hostText.contains(u'@') && o.recipients.isEmpty()) {
    o.recipients << hostText;
    // With the host emptied, the check below reports the missing mail host.
    hostText.clear();
  }

  // Help and version return before the checks for required values, so they work without sender,
  // host or recipient.
  if (!r.error.isEmpty() || o.help || o.version) return r;
  for (const QString& rcpt : std::as_const(o.recipients))
    if (!isPlainAddress(rcpt)) fail(QStringLiteral("invalid recipient address \"%1\"").arg(rcpt));
  if (!r.error.isEmpty()) return r;
  // The comma first records the error through fail() and then returns r.
  if (!senderGiven || o.sender.isEmpty())
    return fail(QStringLiteral("no sender address given (-f)")), r;
  if (!isPlainAddress(o.sender))
    return fail(QStringLiteral("invalid sender address \"%1\"").arg(o.sender)), r;
  if (!hostGiven || hostText.isEmpty()) return fail(QStringLiteral("no mail host given (-H)")), r;
  bool implicitTls = false;
  // Has to run before the TLS choice: it sets implicitTls, and also the host that isLoopback()
  // looks at.
  if (const QString e = parseHost(hostText, o, implicitTls); !e.isEmpty()) return fail(e), r;
  if (o.recipients.isEmpty()) return fail(QStringLiteral("no recipient given")), r;

  const QString tls = tlsText.toLower();
  // tlsText is null until -T sets it, and only a null one passes without naming a mode.
  if (!tlsText.isNull() && tls != u"required" && tls != u"opportunistic" && tls != u"off")
    return fail(QStringLiteral("invalid TLS mode \"%1\" (required, opportunistic or off)")
                    .arg(tlsText)),
           r;
  if (implicitTls) {
    if (tls == u"off" || tls == u"opportunistic")
      return fail(QStringLiteral("smtps:// always speaks TLS; -T %1 does not go with it").arg(tls)),
             r;
    o.tls = TlsMode::Implicit;
  } else if (tls == u"off") {
    // Without -T the user decides: with one STARTTLS is demanded, without one it is used when
    // offered.
    o.tls = TlsMode::Off;
  } else if (tls == u"required" || (tls.isEmpty() && !o.user.isEmpty())) {
    o.tls = TlsMode::Required;
  } else {
    o.tls = TlsMode::Opportunistic;
  }
  // Opportunistic counts like Off here, since it goes on in the clear when STARTTLS is not
  // offered. With a user and -T off, "localhost" passes and "relay" is refused.
  if (!o.user.isEmpty()) {
    // The password travels in the clear only to this machine itself (a
    // local relay); to any other host only over TLS.
    if (!isLoopback(o.host) && (o.tls == TlsMode::Off || o.tls == TlsMode::Opportunistic))
      return fail(QStringLiteral("a password is sent to %1 only over TLS: use -T required or "
                                 "smtps://")
                      .arg(o.host)),
             r;
  }
  return r;
}

}  // namespace qiv
