#pragma once

#include <QList>
#include <QQueue>
#include <QUrl>
#include <QtGlobal>

#include "gui/mail/UserMail.h"
#include "gui/ui/SaveDialog.h"
#include "gui/ui/UrlOpener.h"
#include "mail/MailLauncher.h"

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

// Notes the pages a window would open in the browser, and answers as a
// desktop with a browser (or, with opens = false, one without).
class RecordingUrlOpener final : public ui::UrlOpener {
 public:
  bool open(const QUrl& url) override {
    opened << url;
    return opens;
  }

  QList<QUrl> opened;
  bool opens = true;
};

// The report window's services as a test hands them in: the real senders
// (postmail runs as in the program), a scripted save dialog and a browser
// that only notes the pages, unless a test puts its own in their place.
struct TestReportServices {
  ProcessMailLauncher processes;
  ScriptedSaveDialog scripted;
  RecordingUrlOpener recorder;
  MailLauncher* mail = &processes;
  ui::SaveDialog* save = &scripted;
  ui::UrlOpener* browser = &recorder;

  ReportServices services() { return {*mail, *save, *browser}; }
};

// One set for a whole test program, for windows that a test opens without
// caring about the senders, the save dialog or the browser.
inline ReportServices reportServices() {
  static TestReportServices s;
  return s.services();
}

}  // namespace qiv::test
