// Takes one screenshot of every window (main window, billing period dialog,
// grid windows, options, output format editor, About; the report window also
// at 800x600), for checking layouts by eye and for the README's pictures
// (scripts/screenshots.sh):
//   xvfb-run -a -s "-screen 0 1280x800x24" build/tests/editors/qiv_screenshots OUTDIR
// It works on a throw-away data folder of its own.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QScreen>
#include <QScrollBar>
#include <QThread>

#include "app/Mainfrm.h"
#include "app/Options.h"
#include "gui/billing/FeeFrm.h"
#include "gui/editors/EmailAddr.h"
#include "gui/editors/IPData.h"
#include "gui/editors/TimeData.h"
#include "gui/editors/UserData.h"
#include "gui/mail/AboutFrm.h"
#include "gui/mail/OutPutFmt.h"
#include "gui/mail/UserMail.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/editors/GridFixture.h"
#include "tests/support/ReportServices.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Widgets.h"

using namespace qiv;

namespace {

void fill(const QString& path) {
  Database db = Database::open(path);
  db.exec(
      "INSERT INTO groups (\"group\", name) VALUES ('教师', 'wang'), ('教师', 'zhang'),"
      " ('学生', 'li');"
      "INSERT INTO emails (name, email) VALUES ('wang', 'wang@example.org'),"
      " ('li', 'li@example.org');"
      "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) VALUES"
      " ('10.0.0.0', '10.255.255.255', 1, 1, 2, 1), ('202.112.0.0', '202.112.255.255', 0, 0, 0, 2),"
      " ('0.0.0.0', '255.255.255.255', 20, 10, 0, 3);"
      "INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type) VALUES"
      " ('00:00:00', '07:59:59', 1, 1, 3), ('08:00:00', '23:59:59', 3, 2, 3);"
      "INSERT INTO output (GroupName, Name, TotalSent, TotalRecvd, TotalConnect, TotalFee) VALUES"
      " ('教师', 'wang', 123456, 7890123, 360000, 12.5), ('学生', 'li', 2345, 67890, 5000, 0.75)");
  WriteSetting("qiv", "system", "T1", "校园网代理服务计费系统");
}

// size: the window's size for the picture; empty: as it opens (a maximised
// window as large as the screen).
void shoot(QWidget& w, const QString& file, QSize size = {}) {
  w.show();
  // A bare X server has no window manager to maximise the window.
  if (size.isValid()) {
    w.setWindowState(Qt::WindowNoState);
    w.resize(size);
  } else if (w.windowState() & Qt::WindowMaximized) {
    w.setGeometry(w.screen()->availableGeometry());
  }
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  w.grab().save(file);
  w.hide();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QDir().mkpath(out);
  test::TestEnv env;
  test::ScriptedPrompter prompts;
  fill(env.databasePath());

  Mainfrm mainfrm;
  test::child<QLabel>(mainfrm, "Label1")->setText(ReadSetting("qiv", "system", "T1"));
  test::child<QLabel>(mainfrm, "Label1")->adjustSize();
  shoot(mainfrm, out + "/Mainfrm.png");
  FeeFrm feeFrm;
  shoot(feeFrm, out + "/FeeFrm.png");
  Options options;
  shoot(options, out + "/Options.png");
  OutPutFmt outPutFmt;
  shoot(outPutFmt, out + "/OutPutFmt.png");
  UserData userData;
  shoot(userData, out + "/UserData.png");
  EmailAddr emailAddr;
  shoot(emailAddr, out + "/EmailAddr.png");
  IPData ipData;
  // Sorted by a click on SendFee's header: the header shows the sort's arrow.
  ipData.show();
  test::clickHeader(test::child<DataGrid>(ipData, "grdDataGrid"), 3);
  shoot(ipData, out + "/IPData.png");
  TimeData timeData;
  shoot(timeData, out + "/TimeData.png");
  UserMail userMail(test::reportServices());
  test::child<QPlainTextEdit>(userMail, "Text1")->setPlainText("wang  12.50\nli     0.75");
  shoot(userMail, out + "/UserMail.png");
  // The smallest size the report window is made for, with the fee beside
  // the names and the grid scrolled to its right end.
  test::child<QCheckBox>(userMail, "FeeBesideNames")->setChecked(true);
  userMail.show();
  userMail.setWindowState(Qt::WindowNoState);
  userMail.resize(800, 600);
  QApplication::processEvents();
  auto* bar = test::child<DataGrid>(userMail, "grdDataGrid")->horizontalScrollBar();
  bar->setValue(bar->maximum());
  shoot(userMail, out + "/UserMail-800x600.png", QSize(800, 600));
  AboutFrm about;
  shoot(about, out + "/AboutFrm.png");
  return 0;
}
