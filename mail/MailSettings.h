#pragma once

#include <QString>
#include <QStringList>

namespace qiv {

// How bills go out: the whole bill to everyone, or each member's own.
enum class BillMode { All, Each };

// The mail settings of the section system, with their defaults. Read once
// per dispatch; a value that cannot be used fails with DispatchError naming it.
struct MailSettings {
  QString host;                  // MailHost: host, host:port, smtp://..., smtps://...
  QString tls;                   // MailTls: required, opportunistic, off; empty: postmail's default
  QString caFile;                // MailCaFile
  QString user;                  // MailUser
  QString passwordFile;          // MailPasswordFile
  QString from = defaultFrom();  // MailFrom
  QString fromName = defaultFromName();  // MailFromName
  QString subject = defaultSubject();    // MailSubject, placeholders not yet expanded
  int parallel = 4;                      // MailParallel
  double retryPause = 2;                 // MailRetryPause, seconds before the first retry
  int timeout = 0;                       // MailTimeout, seconds; 0: the sender's own
  BillMode mode = BillMode::All;         // BillMode
  // MailRequireAddress: a listed member without an address fails the
  // dispatch instead of being noted.
  bool requireAddress = false;

  static QString defaultFrom() { return QStringLiteral("billing@localhost"); }
  static QString defaultFromName() { return QStringLiteral("qiv 计费系统"); }
  static QString defaultSubject() { return QStringLiteral("Fee Form"); }
  // The keys the mail settings dialog edits, in its order.
  static QStringList keys();

  static MailSettings read();
  void write() const;

  // The subject with the heading's placeholders (%SDATE%, %EDATE%, ...) filled in.
  QString expandedSubject() const;

  // The password for user: the first line of passwordFile, which must not be
  // readable by group or others, or else the environment's
  // QIV_MAIL_PASSWORD. Empty without a user. Fails with DispatchError.
  QString password() const;
};

BillMode parseBillMode(const QString& text, bool* ok = nullptr);

}  // namespace qiv
