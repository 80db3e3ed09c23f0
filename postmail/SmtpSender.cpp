#include "postmail/SmtpSender.h"

#include <curl/curl.h>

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
// than curl's error text why a message was refused.
int watchReplies(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* kept = static_cast<QByteArray*>(user);
  if (type == CURLINFO_HEADER_IN && kept->isEmpty() && size > 0 &&
      (data[0] == '4' || data[0] == '5'))
    *kept = QByteArray(data, qsizetype(size)).trimmed();
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

SendResult sendMail(const QString& host, int port, const QString& sender,
                    const QStringList& recipients, const QByteArray& message) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return {false, QStringLiteral("libcurl could not start")};

  std::unique_ptr<curl_slist, ListDeleter> rcpt;
  for (const QString& r : recipients) {
    curl_slist* next = curl_slist_append(rcpt.get(), ('<' + r.toLatin1() + '>').constData());
    if (!next) return {false, QStringLiteral("out of memory")};
    (void)rcpt.release();
    rcpt.reset(next);
  }

  const QByteArray url = "smtp://" + host.toLatin1() + ':' + QByteArray::number(port);
  const QByteArray from = '<' + sender.toLatin1() + '>';
  Upload upload{&message};
  QByteArray refusal;
  char errorText[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readChunk);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A server that stops answering must not keep the run (and its bill) open forever.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchReplies);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &refusal);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return {true, {}};

  QString reason = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(rc));
  if (!refusal.isEmpty()) reason += QStringLiteral(" (server: %1)").arg(QString::fromUtf8(refusal));
  return {false, oneLine(reason)};
}

}  // namespace qiv
