#pragma once

#include "mail/MailLauncher.h"
#include "mail/gui/UserMail.h"

namespace qiv::test {

// The report window's services as a test hands them in: the real senders
// (postmail runs as in the program) unless a test puts its own in their place.
struct TestReportServices {
  ProcessMailLauncher processes;
  MailLauncher* mail = &processes;

  ReportServices services() { return {*mail}; }
};

// One set for a whole test program, for windows that a test opens without
// caring about the senders.
inline ReportServices reportServices() {
  static TestReportServices s;
  return s.services();
}

}  // namespace qiv::test
