#pragma once

#include <QString>

#include "tests/support/TestEnv.h"

namespace qiv::test {

// A data folder whose log holds requests with answers worked out by hand,
// imported and billed with qivctl for 2026-03-02 0:00:00 to 2026-03-04 0:00:00:
//
//   alice  03-02 10:00  www.example.com      1,000,000 / 1,000 B   60 s    fee 10.102
//   alice  03-02 11:00  secure.example.net   3,000,000 / 20,000 B  120 s   fee 30.24  (CONNECT
//   only) alice  03-03 00:05  www.example.com      500,000 / 500 B       600 s   fee 6.001  (from
//   23:55) alice  03-03 08:00  blocked.example.org  denied (CONNECT) bob    03-02 12:00
//   blocked.example.org  denied, Squid's 3,500 B error page bob    03-02 13:00  intranet.example.cn
//   2,000,000 / 2,000 B   30 s    fee 2      (cheap range) bob    03-02 14:00  2001:db8::10 400,000
//   / 400 B       5 s     in no range (IPv6) carol  03-03 09:00  (row from before the host column)
//   100,000 / - B  1 s  fee 1.0016667 and one request at the period's end and one a second before
//   its start, outside it.
//
// Expensive range: 10 per 1,000,000 B received, 2 per 1,000,000 B sent, 6
// per hour all day; cheap 10.0.0.0/8: 1 per 1,000,000 B received, no time fee.
class TrafficFixture {
 public:
  explicit TrafficFixture(const QString& qivctl);
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }

  TestEnv env;
  static const QString kTitle;

 private:
  QString error_;
};

}  // namespace qiv::test
