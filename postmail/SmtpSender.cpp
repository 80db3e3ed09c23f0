#include "postmail/SmtpSender.h"

#include <curl/curl.h>

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <memory>

#include "postmail/HeaderText.h"

namespace qiv {

namespace {

struct Upload {
  const QByteArray* data;
  qsizetype pos = 0;
};

size_t readChunk(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const size_t left = size_t(up->data->size() - up->pos);
  const size_t n = std::min(left, size * count);
  std::memcpy(buffer, up->data->constData() + up->pos, n);
  up->pos += qsizetype(n);
  return n;
}

// Keeps the server's first failure reply (4xx or 5xx), which says better
// than curl's error text why a message was refused, and its last reply.
struct Replies {
  QByteArray failure;
  QByteArray last;
};

int watchReplies(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN || size == 0) return 0;
  auto* r = static_cast<Replies*>(user);
  const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
  // Only the last line of a multi-line reply ("250 OK", not "250-SIZE").
  if (line.size() >= 4 && line[3] == '-') return 0;
  // The answer to the message, not the goodbye after it.
  if (!line.startsWith("221")) r->last = line;
  if (r->failure.isEmpty() && (data[0] == '4' || data[0] == '5')) r->failure = line;
  return 0;
}

// The run's own deadline. curl's timeout leaves the connection to say QUIT
// to the server that did not answer, and waits up to two more minutes for
// it; past the deadline this stops that wait too.
int checkDeadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<QDeadlineTimer*>(user)->hasExpired() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

SendResult sendMail(const MailOptions& o, const QString& password, const QByteArray& message) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return {false, false, QStringLiteral("libcurl could not start"), {}};

  std::unique_ptr<curl_slist, ListDeleter> rcpt;
  for (const QString& r : o.recipients) {
    curl_slist* next = curl_slist_append(rcpt.get(), ('<' + r.toLatin1() + '>').constData());
    if (!next) return {false, false, QStringLiteral("out of memory"), {}};
    (void)rcpt.release();
    rcpt.reset(next);
  }

  const bool implicit = o.tls == TlsMode::Implicit;
  const QByteArray url =
      (implicit ? "smtps://" : "smtp://") + o.host.toLatin1() + ':' + QByteArray::number(o.port);
  const QByteArray from = '<' + o.sender.toLatin1() + '>';
  const QByteArray user = o.user.toUtf8(), pass = password.toUtf8();
  const QByteArray caFile = QFile::encodeName(o.caFile);
  Upload upload{&message};
  Replies replies;
  char errorText[CURL_ERROR_SIZE] = {};

  long useSsl = long(CURLUSESSL_TRY);
  if (o.tls == TlsMode::Required || implicit) useSsl = long(CURLUSESSL_ALL);
  if (o.tls == TlsMode::Off) useSsl = long(CURLUSESSL_NONE);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, implicit ? "smtps" : "smtp");
  curl_easy_setopt(c, CURLOPT_USE_SSL, useSsl);
  // Certificates are always checked; a private CA is added, never a way round.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
  if (!o.user.isEmpty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, pass.constData());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readChunk);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A server that stops answering must not keep the run (and its bill) open forever.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(std::min(30, o.timeout)));
  QDeadlineTimer deadline(qint64(o.timeout) * 1000);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, long(o.timeout) + 5);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Closed at the end of the transfer, under this handle and its deadline.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkDeadline);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &deadline);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchReplies);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &replies);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  const CURLcode rc = curl_easy_perform(c);
  SendResult r;
  r.reply = oneLine(QString::fromUtf8(replies.failure.isEmpty() ? replies.last : replies.failure));
  if (rc == CURLE_OK) {
    r.accepted = true;
    return r;
  }

  QString reason = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(rc));
  if (rc == CURLE_USE_SSL_FAILED) {
    reason = replies.failure.isEmpty()
                 ? QStringLiteral("the mail host offers no STARTTLS and TLS is required")
                 : QStringLiteral("the mail host refused STARTTLS and TLS is required");
  } else if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_ABORTED_BY_CALLBACK) {
    reason = QStringLiteral("the mail host did not answer within %1 s").arg(o.timeout);
  }
  if (!replies.failure.isEmpty())
    reason += QStringLiteral(" (server: %1)").arg(QString::fromUtf8(replies.failure));
  r.reason = oneLine(reason);
  // Worth another try: the server said "later" (4xx), or the connection
  // was refused or dropped. Never a TLS refusal or a timeout.
  if (rc != CURLE_USE_SSL_FAILED && rc != CURLE_OPERATION_TIMEDOUT &&
      rc != CURLE_ABORTED_BY_CALLBACK) {
    if (!replies.failure.isEmpty()) {
      r.temporary = replies.failure.startsWith('4');
    } else {
      r.temporary = rc == CURLE_COULDNT_CONNECT || rc == CURLE_RECV_ERROR ||
                    rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING;
    }
  }
  return r;
}

}  // namespace qiv
