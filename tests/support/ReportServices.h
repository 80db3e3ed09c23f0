#pragma once

#include <QQueue>
#include <QtGlobal>

#include "mail/MailLauncher.h"
#include "mail/gui/UserMail.h"
#include "ui/SaveDialog.h"

namespace qiv::test {

// Answers the save dialog in a person's place, in the order scripted; an
// unscripted question is answered as cancelled and counted.
class ScriptedSaveDialog final : public ui::SaveDialog {
 public:
  void answer(const QString& path, int filter = 0) { answers_.enqueue(Choice{path, filter}); }
  void cancel() { answers_.enqueue(std::nullopt); }

  std::optional<Choice> ask(QWidget*, const Request& request) override {
    requests << request;
    if (answers_.isEmpty()) {
      ++unscripted;
      return std::nullopt;
    }
    return answers_.dequeue();
  }
  bool drained() const { return answers_.isEmpty() && unscripted == 0; }

  QList<Request> requests;
  int unscripted = 0;

 private:
  QQueue<std::optional<Choice>> answers_;
};

// The report window's services as a test hands them in: the real senders
// (postmail runs as in the program) and a scripted save dialog, unless a
// test puts its own in their place.
struct TestReportServices {
  ProcessMailLauncher processes;
  ScriptedSaveDialog scripted;
  MailLauncher* mail = &processes;
  ui::SaveDialog* save = &scripted;

  ReportServices services() { return {*mail, *save}; }
};

// One set for a whole test program, for windows that a test opens without
// caring about the senders or the save dialog.
inline ReportServices reportServices() {
  static TestReportServices s;
  return s.services();
}

}  // namespace qiv::test
