// postmail against a real SMTP server on loopback.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "postmail/UsageText.h"
#include "tests/postmail/SmtpServer.h"
#include "tests/support/TestEnv.h"

using qiv::test::ReceivedMail;
using qiv::test::SmtpServer;

namespace {

// The exit code -1 stands for a run that did not start, timed out or crashed. The tests expect 0,
// 1, 2 or 75, so it fails them.
struct Run {
  int exitCode = -1;
  QString out;
  QString err;
};

// Runs postmail with cwd as its working directory, where an argument such as "<temp.txt" finds its
// file. No shell is involved: postmail itself receives the "<". The XDG variables that init() sets
// in this process reach it through the copied environment.
Run runPostmail(const QStringList& args, const QString& cwd, const QByteArray& input = {},
                const QString& password = {}) {
  QProcess p;
  p.setWorkingDirectory(cwd);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A null password adds no variable, while an empty one would set it to an empty value. The tests
  // without a login rely on the null default.
  if (!password.isNull()) env.insert(QStringLiteral("QIV_MAIL_PASSWORD"), password);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(POSTMAIL_PATH), args);
  if (!p.waitForStarted(10000)) return {};
  // Closing the channel after the write gives the program its end of input. Without it, a run that
  // reads the message from standard input would wait until the timeout.
  p.write(input);
  p.closeWriteChannel();
  // The limit of 60 s is far above the slowest case of the tests, a server that waits 5 s, so only
  // a hanging run is killed here.
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

// The mail log of the default data folder (XDG_DATA_HOME is set per test).
QString mailLogPath(const QString& cwd) { return cwd + QStringLiteral("/data/qiv/state/mail.log"); }

// A missing log gives an empty list, so a check of the size fails cleanly. helpPrintsUsageText()
// uses the same result to show that nothing was logged.
QStringList logLines(const QString& cwd) {
  QFile f(mailLogPath(cwd));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// A bill-like text with every kind of line end, a line that starts with a
// dot and a line longer than SMTP allows on the wire.
const QString kLongLine(1200, u'x');
// The line ends in turn are CR LF, CR LF, LF and a lone CR, then CR LF for the rest.
const QString kBillText =
    QStringLiteral("2024年3月 费用单\r\n序号 组别 用户\r\nunix line\nold mac line\r") +
    QStringLiteral(".starts with a dot\r\n") + kLongLine + QStringLiteral("\r\n合计\r\n");
// The body that must arrive for kBillText: each line end has become CR LF, the leading dot is
// still there once, and the long line is in one piece.
const QString kBillCrlf =
    QStringLiteral("2024年3月 费用单\r\n序号 组别 用户\r\nunix line\r\nold mac line\r\n") +
    QStringLiteral(".starts with a dot\r\n") + kLongLine + QStringLiteral("\r\n合计\r\n");

QStringList withHost(QStringList args, const QString& host) {
  args.replaceInStrings(QStringLiteral("HOST"), host);
  return args;
}

}  // namespace

// Qt Test runs initTestCase() once, then init() before each test function and before each row of
// its _data() table. Tests that need nothing special share server_. The others start a server of
// their own, which stops when the function returns, also after a failed check.
class TestPostmail : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void sends_data();
  void sends();
  void headerValuesStayOnOneLine_data();
  void headerValuesStayOnOneLine();
  void refusedRecipient_data();
  void refusedRecipient();
  void unreachableHost();
  void startTlsWhenOffered();
  void unusableCommandLine_data();
  void unusableCommandLine();
  void helpPrintsUsageText();
  void realServers_data();
  void realServers();
  void busyServerIsATemporaryFailure();
  void passwordNeverLeavesTheRun();
  void passwordFromADescriptor_data();
  void passwordFromADescriptor();
  void logInTheFolderOfStateDir();
  void passwordOnlyOverTlsToOtherHosts_data();
  void passwordOnlyOverTlsToOtherHosts();
  void logThatIsALinkIsNotFollowed();

 private:
  // Shared by all tests that need TLS. The first of them makes the certificate, and a cert_ that
  // is not empty tells the later ones to use it again.
  QTemporaryDir certDir_;
  QString cert_, key_;
  SmtpServer server_;
  // Replaced by init() for each run of a test. Resetting the pointer deletes the old folder with
  // its log and message file.
  std::unique_ptr<QTemporaryDir> cwd_;
  QString dir() const { return cwd_->path(); }
};

// A failure here makes Qt Test skip the test functions, so they need not check that server_ runs.
void TestPostmail::initTestCase() {
  QString error;
  QVERIFY2(server_.start(&error), qPrintable(error));
}

// Gives each row an empty maildir and a new folder. That is why the tests can expect exactly one
// message and exactly one log line.
void TestPostmail::init() {
  server_.clearMessages();
  cwd_ = std::make_unique<QTemporaryDir>();
  QVERIFY(cwd_->isValid());
  // Set in the test process itself, because runPostmail() copies this environment. Both folders
  // lie in the temporary folder, so the user's own data stays out of the tests, and mailLogPath()
  // depends on the second one.
  qputenv("XDG_STATE_HOME", QFile::encodeName(dir() + QStringLiteral("/state")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir() + QStringLiteral("/data")));
  qiv::test::TestEnv::writeCp936(dir() + QStringLiteral("/temp.txt"), kBillText);
}

// The rows give the same message in different spellings of the command line. The word HOST is
// replaced by the server's address when the row runs.
void TestPostmail::sends_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("viaStdin");
  QTest::addColumn<QString>("subject");
  QTest::addColumn<QString>("from");
  QTest::addColumn<QStringList>("recipients");

  const QString user = QStringLiteral("user@example.org");
  // Split the way the dispatch splits its command line: values glued to
  // -S, -f and -F, the file as the one argument "<temp.txt".
  QTest::newRow("dispatch command line")
      << QProcess::splitCommand(QStringLiteral("-S\"Fee Form\" -fbilling@example.org -F\"qiv "
                                               "billing\" -H HOST user@example.org <temp.txt"))
      << false << QStringLiteral("Fee Form") << QStringLiteral("qiv billing <billing@example.org>")
      << QStringList{user};
  // Here each option stands apart from its value, and the "<" apart from the file name. Both
  // recipients must appear in the To header and in the envelope.
  QTest::newRow("separate values, two recipients")
      << QStringList{"-S",          "Fee Form", "-f",   "billing@example.org", "-F",
                     "qiv billing", "-H",       "HOST", "user@example.org",    "second@example.net",
                     "<",           "temp.txt"}
      << false << QStringLiteral("Fee Form") << QStringLiteral("qiv billing <billing@example.org>")
      << QStringList{user, QStringLiteral("second@example.net")};
  // Has no file argument, so the message has to come from standard input. Without -F the From
  // header is the bare address, with no angle brackets.
  QTest::newRow("message on stdin, no full name")
      << QStringList{"-SFee Form", "-fbilling@example.org", "-HHOST", "user@example.org"} << true
      << QStringLiteral("Fee Form") << QStringLiteral("billing@example.org") << QStringList{user};
  // The name contains quotes, so the decoded From header shows it as a quoted string with a
  // backslash before each inner quote.
  QTest::newRow("Chinese subject and name")
      << QStringList{QStringLiteral(
                         "-S三月份费用单 （计费系统生成，请核对各项金额与流量，如有疑问请回复）"),
                     "-fbilling@example.org",
                     QStringLiteral("-F计费 \"系统\""),
                     "-H",
                     "HOST",
                     "user@example.org",
                     "<temp.txt"}
      << false
      << QStringLiteral("三月份费用单 （计费系统生成，请核对各项金额与流量，如有疑问请回复）")
      << QStringLiteral("\"计费 \\\"系统\\\"\" <billing@example.org>") << QStringList{user};
  // The name qiv "bill\ing" must arrive as "qiv \"bill\\ing\"": the quotes and the backslash are
  // each escaped, and the whole is put in quotes.
  QTest::newRow("quote and backslash in an ASCII name")
      << QStringList{"-SFee Form", "-fbilling@example.org", "-Fqiv \"bill\\ing\"",
                     "-HHOST",     "user@example.org",      "<temp.txt"}
      << false << QStringLiteral("Fee Form")
      << QStringLiteral("\"qiv \\\"bill\\\\ing\\\"\" <billing@example.org>") << QStringList{user};
}

// Follows one message through all its traces: the exit status, the headers, the envelope, the body
// and the log line.
void TestPostmail::sends() {
  QFETCH(QStringList, args);
  QFETCH(bool, viaStdin);
  QFETCH(QString, subject);
  QFETCH(QString, from);
  QFETCH(QStringList, recipients);

  QByteArray input;
  // The same bytes as in the file, so the expected body is the same for both ways in.
  if (viaStdin) {
    QFile f(dir() + QStringLiteral("/temp.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    input = f.readAll();
  }
  const Run run = runPostmail(withHost(args, server_.hostArgument()), dir(), input);
  // Compared before the exit code, so that a failure shows the program's own message and not just
  // a number.
  QCOMPARE(run.err, QString());
  QCOMPARE(run.exitCode, 0);

  const QList<ReceivedMail> mails = server_.messages();
  QCOMPARE(mails.size(), 1);
  const ReceivedMail& m = mails[0];
  QCOMPARE(m.header("Subject"), subject);
  QCOMPARE(m.header("From"), from);
  QCOMPARE(m.header("To"), recipients.join(QStringLiteral(", ")));
  QCOMPARE(m.envelopeFrom(), QStringLiteral("billing@example.org"));
  // The headers are only text inside the message. The envelope shows to whom the server was really
  // asked to deliver.
  QCOMPARE(m.envelopeTo(), recipients);
  QCOMPARE(m.header("MIME-Version"), QStringLiteral("1.0"));
  QCOMPARE(m.rawHeader("Content-Type"), QStringLiteral("text/plain; charset=UTF-8"));
  QCOMPARE(m.rawHeader("Content-Transfer-Encoding"), QStringLiteral("base64"));
  // The id must end in example.org, the domain of the sender address used in the rows.
  QVERIFY(QRegularExpression(QStringLiteral(R"(^<\S+@example\.org>$)"))
              .match(m.header("Message-ID"))
              .hasMatch());
  // The form is like "Fri, 01 Mar 2024 09:05:00 +0800": a day of two digits and a numeric time
  // zone.
  QVERIFY2(QRegularExpression(
               QStringLiteral(R"(^\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}$)"))
               .match(m.header("Date"))
               .hasMatch(),
           qPrintable(m.header("Date")));
  // The two encodings differ as soon as the subject has a character outside ASCII, and only then
  // must the raw header be a base64 encoded word. "Fee Form" is the same in both and skips the
  // check.
  if (subject.toLatin1() != subject.toUtf8())
    QVERIFY2(m.rawHeader("Subject").startsWith(QStringLiteral("=?UTF-8?B?")),
             qPrintable(m.rawHeader("Subject")));
  QCOMPARE(m.body, kBillCrlf);

  const QStringList log = logLines(dir());
  QCOMPARE(log.size(), 1);
  // The columns are the time, the recipients joined by commas, the result and the server's answer.
  // Tabs separate them, so blanks inside a column do no harm.
  const QStringList fields = log[0].split(u'\t');
  QCOMPARE(fields.size(), 4);
  QVERIFY(QDateTime::fromString(fields[0], Qt::ISODate).isValid());
  QCOMPARE(fields[1], recipients.join(u','));
  QCOMPARE(fields[2], QStringLiteral("sent"));
  QVERIFY2(fields[3].startsWith(QStringLiteral("250")), qPrintable(fields[3]));
  // Qt keeps the permissions as hexadecimal digits, and the lowest two are those of the group and
  // of others. Both must be 0: nobody but the owner may read or write the log.
  QCOMPARE(QFile(mailLogPath(dir())).permissions() & 0x0077, QFileDevice::Permissions());
}

// Each row puts a line break and a Bcc field into a value from the command line. If the break went
// out as it is, the rest would become a header field of its own.
void TestPostmail::headerValuesStayOnOneLine_data() {
  QTest::addColumn<QString>("subjectArg");
  QTest::addColumn<QString>("nameArg");
  QTest::addColumn<QString>("subject");
  QTest::addColumn<QString>("from");

  const QString inject = QStringLiteral("\r\nBcc: victim@example.com\r\n");
  // Each CR LF turns into a single blank: "Fee", the injected text and "X" end up on one line.
  QTest::newRow("subject") << "Fee" + inject + "X"
                           << "qiv billing"
                           << "Fee Bcc: victim@example.com X"
                           << "qiv billing <billing@example.org>";
  // The break at the end of the name leaves no trailing blank. The name now contains a colon,
  // which is why it is expected in quotes.
  QTest::newRow("full name") << "Fee Form"
                             << "qiv" + inject << "Fee Form"
                             << "\"qiv Bcc: victim@example.com\" <billing@example.org>";
  // A subject outside ASCII travels encoded, so a line break left in it would be hidden on the
  // wire and come back on decoding. It has to be a blank here as well.
  QTest::newRow("Chinese subject, bare LF")
      << QStringLiteral("费用\nBcc: victim@example.com") << "qiv billing"
      << QStringLiteral("费用 Bcc: victim@example.com") << "qiv billing <billing@example.org>";
}

void TestPostmail::headerValuesStayOnOneLine() {
  QFETCH(QString, subjectArg);
  QFETCH(QString, nameArg);
  QFETCH(QString, subject);
  QFETCH(QString, from);

  const Run run = runPostmail({"-S", subjectArg, "-fbilling@example.org", "-F", nameArg, "-H",
                               server_.hostArgument(), "user@example.org", "<temp.txt"},
                              dir());
  QCOMPARE(run.err, QString());
  QCOMPARE(run.exitCode, 0);
  const QList<ReceivedMail> mails = server_.messages();
  QCOMPARE(mails.size(), 1);
  const ReceivedMail& m = mails[0];
  // Counts the fields, as header() would show neither a second Subject nor a second From.
  QCOMPARE(m.headerCount("Bcc"), 0);
  QCOMPARE(m.headerCount("Subject"), 1);
  QCOMPARE(m.headerCount("From"), 1);
  QCOMPARE(m.header("Subject"), subject);
  QCOMPARE(m.header("From"), from);
  // The address in the injected text must not have become a recipient either.
  QCOMPARE(m.envelopeTo(), QStringList{"user@example.org"});
  QCOMPARE(m.body, kBillCrlf);
}

void TestPostmail::refusedRecipient_data() {
  QTest::addColumn<QStringList>("recipients");
  QTest::newRow("the only recipient") << QStringList{"nobody@example.org"};
  // The refused address comes second, after the server has already accepted the first one.
  QTest::newRow("one of two") << QStringList{"user@example.org", "nobody@example.org"};
}

// Needs its own server, because the shared one is started without any address to refuse.
void TestPostmail::refusedRecipient() {
  QFETCH(QStringList, recipients);
  SmtpServer refusing({QStringLiteral("nobody@example.org")});
  QString error;
  QVERIFY2(refusing.start(&error), qPrintable(error));

  const Run run = runPostmail(
      QStringList{"-SFee Form", "-fbilling@example.org", "-Fqiv", "-H", refusing.hostArgument()}
          << recipients << "<temp.txt",
      dir());
  // Status 1 marks a lasting failure, unlike the 75 of unreachableHost().
  QCOMPARE(run.exitCode, 1);
  QVERIFY2(run.err.contains(QStringLiteral("550")), qPrintable(run.err));
  QVERIFY2(run.err.contains(QStringLiteral("mailbox unavailable")), qPrintable(run.err));
  // Also holds for the row with two recipients: when one is refused, the message goes to neither.
  QCOMPARE(refusing.messageCount(), 0);

  const QStringList log = logLines(dir());
  QCOMPARE(log.size(), 1);
  // The log names all recipients of the run, including the one that the server had accepted.
  QVERIFY2(log[0].contains(u'\t' + recipients.join(u',') + QStringLiteral("\tfailed: ")),
           qPrintable(log[0]));
  QVERIFY(log[0].contains(QStringLiteral("550")));
}

void TestPostmail::unreachableHost() {
  // The port was free a moment ago and nothing listens on it now, so the connection is refused at
  // once. A 0 would mean that no port was found.
  const quint16 closed = SmtpServer::freePort();
  QVERIFY(closed != 0);
  const Run run =
      runPostmail({"-SFee Form", "-fbilling@example.org", "-Fqiv", "-H",
                   QStringLiteral("127.0.0.1:%1").arg(closed), "user@example.org", "<temp.txt"},
                  dir());
  QCOMPARE(run.exitCode, 75);  // a refused connection: worth another try
  // The prefix takes 10 characters, so a size above 20 asks for a reason of at least 11 characters
  // after it.
  QVERIFY2(run.err.startsWith(QStringLiteral("postmail: ")) && run.err.size() > 20,
           qPrintable(run.err));
  const QStringList log = logLines(dir());
  QCOMPARE(log.size(), 1);
  QVERIFY2(log[0].contains(QStringLiteral("\tuser@example.org\tfailed: ")), qPrintable(log[0]));
}

// The test server's certificate is self-signed: a sender that upgrades
// fails on it, one that stayed in the clear would get "530 STARTTLS first".
void TestPostmail::startTlsWhenOffered() {
  SmtpServer tls;
  tls.offerStartTls(SmtpServer::fixture(QStringLiteral("tls-cert.pem")),
                    SmtpServer::fixture(QStringLiteral("tls-key.pem")));
  QString error;
  QVERIFY2(tls.start(&error), qPrintable(error));
  // No TLS option is given, so the run shows what postmail does by default when STARTTLS is
  // offered.
  const Run run = runPostmail({"-SFee Form", "-fbilling@example.org", "-H", tls.hostArgument(),
                               "user@example.org", "<temp.txt"},
                              dir());
  QCOMPARE(run.exitCode, 1);
  QVERIFY2(run.err.contains(QStringLiteral("certificate")), qPrintable(run.err));
  QCOMPARE(tls.messageCount(), 0);
}

// Each row must end with status 2, one line of error text and one log line. The reason is compared
// as the start of the text, so details may follow it.
void TestPostmail::unusableCommandLine_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("logged");  // recipients column of the log line

  // With "MailHost" absent the dispatch line has two blanks after -H, which
  // the split drops: -H then takes the address.
  QTest::newRow("absent mail host, dispatch line")
      << QProcess::splitCommand(QStringLiteral(
             "-S\"Fee Form\" -fb@example.org -F\"qiv\" -H  user@example.org <temp.txt"))
      << "no mail host given"
      << "user@example.org";
  QTest::newRow("empty mail host argument")
      << QStringList{"-fb@example.org", "-H", "", "user@example.org", "<temp.txt"}
      << "no mail host given"
      << "user@example.org";
  // The highest TCP port is 65535.
  QTest::newRow("bad port") << QStringList{"-fb@example.org", "-H", "localhost:99999",
                                           "user@example.org", "<temp.txt"}
                            << "invalid port"
                            << "user@example.org";
  // The server's address is valid here, so the missing recipient is the one thing wrong. The log
  // puts "-" in the empty column, which keeps the number of columns.
  QTest::newRow("no recipient") << QStringList{"-fb@example.org", "-H", "HOST", "<temp.txt"}
                                << "no recipient"
                                << "-";
  QTest::newRow("no sender") << QStringList{"-H", "HOST", "user@example.org", "<temp.txt"}
                             << "no sender"
                             << "user@example.org";
  // The line break would end the RCPT command and start another one. In the log it is replaced by
  // a blank, so the entry stays on one line.
  QTest::newRow("recipient carrying an SMTP command")
      << QStringList{"-fb@example.org", "-H", "HOST",
                     "user@example.org>\r\nRCPT TO:<victim@example.com", "<temp.txt"}
      << "invalid recipient"
      << "user@example.org> RCPT TO:<victim@example.com";
  QTest::newRow("sender carrying a header")
      << QStringList{"-fb@example.org\r\nBcc: victim@example.com", "-H", "HOST", "user@example.org",
                     "<temp.txt"}
      << "invalid sender"
      << "user@example.org";
  // The error names the file without the "<" in front of it.
  QTest::newRow("missing message file")
      << QStringList{"-fb@example.org", "-H", "HOST", "user@example.org", "<absent.txt"}
      << "cannot read message file absent.txt"
      << "user@example.org";
  // The bad option comes first, yet the log must name the recipient that follows it. Reading the
  // command line therefore cannot stop at the first error.
  QTest::newRow("unknown option") << QStringList{"-x",   "-fb@example.org",  "-H",
                                                 "HOST", "user@example.org", "<temp.txt"}
                                  << "unknown option"
                                  << "user@example.org";
  // The option has to be last, since any argument after it would be taken as its value.
  QTest::newRow("option without value")
      << QStringList{"-H", "HOST", "user@example.org", "<temp.txt", "-f"}
      << "option -f needs a value"
      << "user@example.org";
}

void TestPostmail::unusableCommandLine() {
  QFETCH(QStringList, args);
  QFETCH(QString, reason);
  QFETCH(QString, logged);

  const Run run = runPostmail(withHost(args, server_.hostArgument()), dir());
  QCOMPARE(run.exitCode, 2);
  QVERIFY2(run.err.startsWith(QStringLiteral("postmail: ") + reason), qPrintable(run.err));
  // One line in all, even where an argument carries line breaks of its own.
  QCOMPARE(run.err.count(u'\n'), 1);
  QCOMPARE(server_.messageCount(), 0);
  const QStringList log = logLines(dir());
  QCOMPARE(log.size(), 1);
  QVERIFY2(log[0].contains(u'\t' + logged + QStringLiteral("\tfailed: ") + reason),
           qPrintable(log[0]));
}

void TestPostmail::helpPrintsUsageText() {
  QString expected = qiv::postmailUsageText();
  // Makes sure that the replacement below has something to do. The text is kept with CR LF, while
  // the program prints plain LF.
  QVERIFY(expected.contains(QStringLiteral("\r\n")));
  expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (const char* help : {"-h", "--help"}) {
    const Run run = runPostmail({QString::fromLatin1(help)}, dir());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
  }
  // The version goes out as every program of the package prints it.
  const Run version = runPostmail({QStringLiteral("--version")}, dir());
  QCOMPARE(version.exitCode, 0);
  QCOMPARE(version.out, QStringLiteral("postmail " QIV_VERSION "\n"));
  // None of the three runs sends mail, so none of them may leave a log line.
  QVERIFY(logLines(dir()).isEmpty());
}

// The servers of the table: what each one does besides taking mail.
enum ServerKind {
  // Apart from this one, the values are single bits, so a row can combine them: StartTls | Login
  // is 5.
  Plain = 0,
  StartTls = 1,      // offers STARTTLS and requires it
  Implicit = 2,      // smtps
  Login = 4,         // requires AUTH as alice / s3cret
  Refuse454 = 8,     // offers STARTTLS and answers 454
  CloseInData = 16,  // drops the connection after 354
  Slow = 32,         // 5 s before answering DATA
  // The STARTTLS certificate is signed by a CA of the test's own, given
  // as CAFILE, for this host (127.0.0.1) or for another (mail.example.org).
  CaForThisHost = 64,
  // These two bits only choose the certificate. They take effect together with StartTls, which
  // hands it to the server.
  CaForOtherHost = 128,
};

// The rows pair a kind of server with TLS and login options. Status 0 means delivered, 1 a lasting
// failure and 75 one worth another try.
void TestPostmail::realServers_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("scheme");  // "" host:port, or smtp:// or smtps://
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("password");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("reason");  // in the error text; empty when sent

  // A placeholder, as the path of the certificate is not known until the row runs.
  const QString ca = QStringLiteral("CAFILE");
  QTest::newRow("login, right password")
      << (StartTls | Login) << "" << QStringList{"-C", ca, "-U", "alice"} << "s3cret" << 0 << "";
  QTest::newRow("login, wrong password")
      << (StartTls | Login) << "" << QStringList{"-C", ca, "-U", "alice"} << "wrong" << 1 << "535";
  QTest::newRow("login, PLAIN over smtps")
      << (Implicit | Login) << "smtps://" << QStringList{"-C", ca, "-U", "alice"} << "s3cret" << 0
      << "";
  QTest::newRow("TLS required, no STARTTLS offered")
      << int(Plain) << "" << QStringList{"-T", "required"} << QString() << 1 << "STARTTLS";
  // No -T is given: the user name alone must make TLS a condition, so the password is not sent in
  // the clear.
  QTest::newRow("TLS required by a user name, no STARTTLS")
      << int(Plain) << "smtp://" << QStringList{"-U", "alice"} << "s3cret" << 1 << "STARTTLS";
  // Without -C nothing vouches for the self-signed certificate, so the connection must fail before
  // the message is sent.
  QTest::newRow("untrusted certificate")
      << int(StartTls) << "" << QStringList{} << QString() << 1 << "certificate";
  QTest::newRow("untrusted certificate, smtps")
      << int(Implicit) << "smtps://" << QStringList{} << QString() << 1 << "certificate";
  // A self-signed certificate is its own issuer, so the same file serves as the CA.
  QTest::newRow("private CA trusted")
      << int(StartTls) << "smtp://" << QStringList{"-C", ca} << QString() << 0 << "";
  QTest::newRow("certificate of the given CA for this host")
      << (StartTls | CaForThisHost) << "" << QStringList{"-C", ca} << QString() << 0 << "";
  // The signature is good but the name is not: the certificate is for mail.example.org and the
  // connection goes to 127.0.0.1.
  QTest::newRow("certificate of the given CA for another host")
      << (StartTls | CaForOtherHost) << "" << QStringList{"-C", ca} << QString() << 1
      << "host name";
  QTest::newRow("smtps with the private CA")
      << int(Implicit) << "smtps://" << QStringList{"-C", ca} << QString() << 0 << "";
  QTest::newRow("454 to STARTTLS, TLS required")
      << int(Refuse454) << "" << QStringList{"-T", "required"} << QString() << 1 << "454";
  // The same server as in the row above. Here the run may go on without encryption after the 454,
  // and the message arrives.
  QTest::newRow("454 to STARTTLS, opportunistic")
      << int(Refuse454) << "" << QStringList{"-T", "opportunistic"} << QString() << 0 << "";
  // The client never asks for STARTTLS, and the server refuses to take mail without it.
  QTest::newRow("TLS off, server requires STARTTLS")
      << int(StartTls) << "" << QStringList{"-T", "off"} << QString() << 1 << "530";
  // The reason is empty, so any error text passes. What counts is the 75, as the connection broke
  // off without a final answer.
  QTest::newRow("connection closed in DATA")
      << int(CloseInData) << "" << QStringList{} << QString() << 75 << "";
  // The server answers after 5 s and the sender gives up after 2 s. The error has to name that
  // limit.
  QTest::newRow("slow server, timeout 2 s")
      << int(Slow) << "" << QStringList{"-t", "2"} << QString() << 1 << "2 s";
}

void TestPostmail::realServers() {
  QFETCH(int, kind);
  QFETCH(QString, scheme);
  QFETCH(QStringList, options);
  QFETCH(QString, password);
  QFETCH(int, status);
  QFETCH(QString, reason);
  // Made on first use and kept for the following rows and tests, which saves a run of openssl for
  // each of them.
  if (cert_.isEmpty()) {
    QString error;
    QVERIFY2(
        certDir_.isValid() && SmtpServer::makeCertificate(certDir_.path(), &cert_, &key_, &error),
        qPrintable(error));
  }
  // By default the self-signed certificate plays both parts, that of the server and that of the
  // CA. The block below replaces all three paths when the row asks for a real authority.
  QString caFile = cert_;
  QString cert = cert_;
  QString key = key_;
  if (kind & (CaForThisHost | CaForOtherHost)) {
    QString error;
    QVERIFY2(SmtpServer::makeCaSignedCertificate(certDir_.path(),
                                                 kind & CaForThisHost
                                                     ? QStringLiteral("IP:127.0.0.1")
                                                     : QStringLiteral("DNS:mail.example.org"),
                                                 &caFile, &cert, &key, &error),
             qPrintable(error));
  }
  SmtpServer server;
  if (kind & StartTls) server.offerStartTls(cert, key);
  if (kind & Implicit) server.implicitTls(cert_, key_);
  // The server needs a certificate to offer STARTTLS at all, although it answers 454 and no
  // handshake follows.
  if (kind & Refuse454) {
    server.offerStartTls(cert_, key_);
    server.refuseStartTls();
  }
  if (kind & Login) server.requireLogin(QStringLiteral("alice"), QStringLiteral("s3cret"));
  if (kind & CloseInData) server.closeInData();
  if (kind & Slow) server.answerSlowly(5);
  // All options are set by now, as start() builds the command line from them.
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));

  options.replaceInStrings(QStringLiteral("CAFILE"), caFile);
  QElapsedTimer clock;
  clock.start();
  const Run run = runPostmail(
      QStringList{"-SFee Form", "-fbilling@example.org", "-H", scheme + server.hostArgument()}
          << options << "user@example.org"
          << "<temp.txt",
      dir(), {}, password);
  // Written with a message, so that a wrong status is reported together with what postmail said.
  QVERIFY2(run.exitCode == status, qPrintable(QString::number(run.exitCode) + ": " + run.err));
  if (status == 0) {
    QVERIFY(server.waitForMessages(1));
    QCOMPARE(server.messages().at(0).body, kBillCrlf);
  } else {
    QVERIFY2(run.err.startsWith(QStringLiteral("postmail: ")) && run.err.contains(reason),
             qPrintable(run.err));
    // A slow server may still deliver what it was given after the sender
    // has left; every other refusal keeps the message.
    if (!(kind & Slow)) QCOMPARE(server.messageCount(), 0);
  }
  // Lies between the sender's limit of 2 s and the server's delay of 5 s: a run below it has given
  // up by itself and did not wait for the answer.
  if (kind & Slow) QVERIFY2(clock.elapsed() < 4500, qPrintable(QString::number(clock.elapsed())));
  const QStringList log = logLines(dir());
  QCOMPARE(log.size(), 1);
  // value() gives an empty string when the line has too few columns, so a malformed line fails the
  // check and does not stop the program.
  QCOMPARE(log[0].split(u'\t').value(2).startsWith(QStringLiteral("sent")), status == 0);
}

// 421 when the server is full: exit status 75, the mark of a failure worth
// another try, with the server's words.
void TestPostmail::busyServerIsATemporaryFailure() {
  SmtpServer busy;
  busy.limitConnections(1);
  QString error;
  QVERIFY2(busy.start(&error), qPrintable(error));
  // The one place, held; the server may not yet have seen the start's probe
  // go, and then answers this one 421 too.
  QTcpSocket holder;
  // Tries until the server greets with 220, which means that this socket now holds the only place.
  // After a 421 the socket is reset, since it must be unconnected before the next try.
  for (int i = 0; i < 50; ++i) {
    holder.connectToHost(QHostAddress::LocalHost, busy.port());
    QVERIFY(holder.waitForConnected(5000));
    QVERIFY(holder.waitForReadyRead(5000));
    if (holder.readAll().startsWith("220")) break;
    holder.abort();
    QThread::msleep(50);
  }
  // Taken after the loop, because its own failed tries were answered 421 as well.
  const int busyBefore = busy.busyAnswers();
  const QStringList args{"-SFee Form",        "-fbilling@example.org", "-H",
                         busy.hostArgument(), "user@example.org",      "<temp.txt"};
  Run run = runPostmail(args, dir());
  QCOMPARE(run.exitCode, 75);
  QVERIFY2(run.err.contains(QStringLiteral("421")), qPrintable(run.err));
  // Exactly one more: postmail connects once and leaves the next try to its caller.
  QCOMPARE(busy.busyAnswers(), busyBefore + 1);

  // Nothing listens: refused, also worth another try.
  run = runPostmail(
      {"-fbilling@example.org", "-H", QStringLiteral("127.0.0.1:%1").arg(SmtpServer::freePort()),
       "user@example.org", "<temp.txt"},
      dir());
  QCOMPARE(run.exitCode, 75);
}

void TestPostmail::passwordNeverLeavesTheRun() {
  if (cert_.isEmpty()) {
    QString error;
    QVERIFY2(
        certDir_.isValid() && SmtpServer::makeCertificate(certDir_.path(), &cert_, &key_, &error),
        qPrintable(error));
  }
  SmtpServer server;
  server.offerStartTls(cert_, key_);
  server.requireLogin(QStringLiteral("alice"), QStringLiteral("s3cret"));
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  // A wrong password on purpose, so that the run passes through the error message and the failed
  // log entry, the two places where it could show up.
  const QString secret = QStringLiteral("Pa55-w0rd-not-s3cret");
  const QStringList args{
      "-fbilling@example.org", "-C",       cert_, "-U", "alice", "-H", server.hostArgument(),
      "user@example.org",      "<temp.txt"};
  Run run = runPostmail(args, dir(), {}, secret);
  QCOMPARE(run.exitCode, 1);
  QVERIFY(!run.err.contains(secret) && !run.out.contains(secret));
  QFile log(mailLogPath(dir()));
  QVERIFY(log.open(QIODevice::ReadOnly));
  // Searches the raw bytes of the whole log, not single columns.
  QVERIFY(!log.readAll().contains(secret.toUtf8()));

  // No password at all: refused before connecting, and said so.
  run = runPostmail(args, dir());
  QCOMPARE(run.exitCode, 2);
  QVERIFY2(run.err.contains(QStringLiteral("QIV_MAIL_PASSWORD")), qPrintable(run.err));

  // A password never goes over an unencrypted connection to another machine.
  run = runPostmail({"-fbilling@example.org", "-T", "off", "-U", "alice", "-H", "mail.example.org",
                     "user@example.org", "<temp.txt"},
                    dir(), {}, secret);
  QCOMPARE(run.exitCode, 2);
  QVERIFY2(run.err.contains(QStringLiteral("TLS")), qPrintable(run.err));
}

// --password-fd: the password is the first line of the descriptor (here the
// standard input, the message coming from its file), never echoed.
void TestPostmail::passwordFromADescriptor_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QStringList>("extra");
  QTest::addColumn<int>("status");
  QTest::newRow("right password") << QByteArray("s3cret\n") << QStringList{} << 0;
  // The password ends before the CR, and "rest" does not belong to it. Either mistake would make
  // the login fail.
  QTest::newRow("CR LF, no more lines read") << QByteArray("s3cret\r\nrest") << QStringList{} << 0;
  QTest::newRow("wrong password") << QByteArray("wrong-pw\n") << QStringList{} << 1;
  // No password at all is status 2, an error of the call, while a wrong one is status 1, an answer
  // of the server.
  QTest::newRow("empty") << QByteArray() << QStringList{} << 2;
  QTest::newRow("no such descriptor")
      << QByteArray("s3cret\n") << QStringList{"--password-fd=97"} << 2;
  // Gives the option and its value as two arguments, where the row above joins them with "=".
  QTest::newRow("not a number") << QByteArray("s3cret\n") << QStringList{"--password-fd", "x"} << 2;
}

void TestPostmail::passwordFromADescriptor() {
  QFETCH(QByteArray, input);
  QFETCH(QStringList, extra);
  QFETCH(int, status);
  if (cert_.isEmpty()) {
    QString error;
    QVERIFY2(
        certDir_.isValid() && SmtpServer::makeCertificate(certDir_.path(), &cert_, &key_, &error),
        qPrintable(error));
  }
  SmtpServer server;
  server.offerStartTls(cert_, key_);
  server.requireLogin(QStringLiteral("alice"), QStringLiteral("s3cret"));
  QString error;
  QVERIFY2(server.start(&error), qPrintable(error));
  // The rows with an extra argument bring their own --password-fd, which takes the place of the
  // usual descriptor 0.
  const QStringList fd = extra.isEmpty() ? QStringList{"--password-fd", "0"} : extra;
  const Run run =
      runPostmail(QStringList{"-fbilling@example.org", "-C", cert_, "-U", "alice"} + fd +
                      QStringList{"-H", server.hostArgument(), "user@example.org", "<temp.txt"},
                  dir(), input);
  QVERIFY2(run.exitCode == status, qPrintable(run.err));
  // Ties the status to the delivery: one message after a good login, none in all other rows.
  QCOMPARE(server.messageCount(), status == 0 ? 1 : 0);
  // Has its effect in the row that sends this password. The other rows pass it trivially.
  QVERIFY(!run.err.contains("wrong-pw") && !run.out.contains("wrong-pw"));
  QFile log(mailLogPath(dir()));
  // The log must exist in every row, also where the run is refused for a bad descriptor.
  QVERIFY(log.open(QIODevice::ReadOnly));
  QVERIFY(!log.readAll().contains("wrong-pw"));
}

// --state-dir: the log goes there, and nowhere else.
void TestPostmail::logInTheFolderOfStateDir() {
  // The blank in the name checks that the path is taken as one argument.
  const QString state = dir() + QStringLiteral("/other state");
  QVERIFY(QDir().mkdir(state));
  const Run run = runPostmail({"--state-dir", state, "-SFee Form", "-fbilling@example.org", "-H",
                               server_.hostArgument(), "user@example.org", "<temp.txt"},
                              dir());
  QCOMPARE(run.exitCode, 0);
  QFile log(state + QStringLiteral("/mail.log"));
  QVERIFY(log.open(QIODevice::ReadOnly));
  QVERIFY(log.readAll().contains("\tuser@example.org\tsent\t"));
  // The default log must not exist at all, so an additional entry there would be noticed.
  QVERIFY(!QFile::exists(mailLogPath(dir())));
}

// A login towards any host but this machine is refused before connecting
// unless TLS is required: opportunistic TLS can be talked out of it by
// whoever sits in between. This machine itself may take it in the clear (a
// local relay): there the run goes on to connect.
void TestPostmail::passwordOnlyOverTlsToOtherHosts_data() {
  QTest::addColumn<QString>("tls");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("status");
  QTest::newRow("opportunistic, another host") << "opportunistic"
                                               << "mail.example.org" << 2;
  // The address is from a range reserved for documentation, so it belongs to no real host.
  QTest::newRow("opportunistic, another host by address") << "opportunistic"
                                                          << "192.0.2.25" << 2;
  QTest::newRow("off, a host name that begins like a loopback address")
      << "off"
      << "127.0.0.1.example.org" << 2;
  QTest::newRow("opportunistic, a host name that begins with 127.") << "opportunistic"
                                                                    << "127.mail.example.org" << 2;
  // The 75 comes from the refused connection. It shows that the password check let the run pass,
  // as a refusal there would give 2.
  QTest::newRow("off, this machine, nothing listening") << "off"
                                                        << "127.0.0.1:FREEPORT" << 75;
}

void TestPostmail::passwordOnlyOverTlsToOtherHosts() {
  QFETCH(QString, tls);
  QFETCH(QString, host);
  QFETCH(int, status);
  // Changes just the last row, as no other host contains the placeholder.
  host.replace(QStringLiteral("FREEPORT"), QString::number(SmtpServer::freePort()));
  const Run run = runPostmail({"-fbilling@example.org", "-T", tls, "-U", "alice", "-H", host,
                               "user@example.org", "<temp.txt"},
                              dir(), {}, QStringLiteral("s3cret"));
  QCOMPARE(run.exitCode, status);
  if (status == 2) {
    // The text is compared in full and repeats the host as it was given.
    QCOMPARE(run.err, QStringLiteral("postmail: a password is sent to %1 only over TLS: use -T "
                                     "required or smtps:// (postmail -h for help)\n")
                          .arg(host));
  }
}

// A mail.log that is a link to another file: that file stays as it was.
void TestPostmail::logThatIsALinkIsNotFollowed() {
  // The folder must exist beforehand, so that the link is already in place when postmail opens its
  // log.
  QDir().mkpath(dir() + QStringLiteral("/data/qiv/state"));
  const QString victim = dir() + QStringLiteral("/victim");
  qiv::test::TestEnv::writeBytes(victim, "keep\n");
  QVERIFY(QFile::link(victim, mailLogPath(dir())));
  const Run run = runPostmail({"-SFee Form", "-fbilling@example.org", "-H", server_.hostArgument(),
                               "user@example.org", "<temp.txt"},
                              dir());
  // The mail itself has gone out, so the status is 0. The log that could not be written is
  // reported on standard error.
  QCOMPARE(run.exitCode, 0);
  QVERIFY2(run.err.contains(QStringLiteral("mail.log")), qPrintable(run.err));
  QFile f(victim);
  QVERIFY(f.open(QIODevice::ReadOnly));
  // Equal to the byte: no log line was added to the target, and it was not emptied either.
  QCOMPARE(f.readAll(), QByteArray("keep\n"));
}

// Uses a QCoreApplication, so the tests run without a display. The include below it is needed
// because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPostmail)
#include "tst_postmail.moc"
