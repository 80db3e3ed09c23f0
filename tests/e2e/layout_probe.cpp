// Prints where the named controls of one window lie, relative to the window,
// for the end-to-end run that clicks them with real mouse events:
//   layout_probe Mainfrm|FeeFrm|UserMail|Options|EmailAddr [WIDTH HEIGHT [--filter TEXT]]
// One line per visible named control: "name x y width height"; for the
// report window also the first row's cells in the columns that stay in view
// ("frozen:Name x y width height"). --filter applies a filter first, as
// 过滤 does. It runs on
// the same display and data folder as the qiv under test, so fonts and
// layouts are the same; nothing is written.
//   layout_probe --clipboard
// prints the text on the display's clipboard (what ctrl+c copied in qiv).
//   layout_probe --qt-chinese
// prints the path of Qt's Chinese texts that qiv loads at start.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <cstdio>
#include <memory>

#include "app/Mainfrm.h"
#include "app/Options.h"
#include "gui/billing/FeeFrm.h"
#include "gui/editors/EmailAddr.h"
#include "gui/mail/UserMail.h"
#include "gui/ui/QtChinese.h"
#include "tests/support/ReportServices.h"
#include "tests/support/ScriptedPrompter.h"

using namespace qiv;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 2 && QByteArray(argv[1]) == "--clipboard") {
    std::printf("%s\n", qUtf8Printable(QApplication::clipboard()->text()));
    return 0;
  }
  if (argc == 2 && QByteArray(argv[1]) == "--qt-chinese") {
    std::printf("%s\n", qUtf8Printable(ui::qtChineseFile()));
    return 0;
  }
  const bool filtered = argc == 6 && QByteArray(argv[4]) == "--filter";
  if (argc != 2 && argc != 4 && !filtered) {
    std::fprintf(stderr,
                 "usage: layout_probe Mainfrm|FeeFrm|UserMail|Options|EmailAddr [WIDTH HEIGHT "
                 "[--filter TEXT]]\n");
    return 2;
  }
  // Messages are not shown: a probe must never wait on a box.
  test::ScriptedPrompter prompts;
  const QByteArray name = argv[1];
  std::unique_ptr<QWidget> w;
  if (name == "Mainfrm") {
    w = std::make_unique<Mainfrm>();
  } else if (name == "FeeFrm") {
    w = std::make_unique<FeeFrm>();
  } else if (name == "UserMail") {
    w = std::make_unique<UserMail>(test::reportServices());
  } else if (name == "Options") {
    w = std::make_unique<Options>();
  } else if (name == "EmailAddr") {
    w = std::make_unique<EmailAddr>();
  } else {
    std::fprintf(stderr, "layout_probe: no window %s\n", argv[1]);
    return 2;
  }
  w->setWindowState(Qt::WindowNoState);
  w->show();
  if (argc >= 4) w->resize(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
  const auto settle = [] {
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
  };
  settle();
  if (filtered) {
    prompts.answerInput(QString::fromLocal8Bit(argv[5]));
    if (auto* b = w->findChild<QPushButton*>(QStringLiteral("cmdFilter"))) b->click();
    settle();
  }
  std::printf("%s 0 0 %d %d\n", name.constData(), w->width(), w->height());
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (c->objectName().isEmpty() || !c->isVisible()) continue;
    const QPoint at = c->mapTo(w.get(), QPoint(0, 0));
    std::printf("%s %d %d %d %d\n", qUtf8Printable(c->objectName()), at.x(), at.y(), c->width(),
                c->height());
  }
  if (auto* frozen = w->findChild<QTableView*>(QStringLiteral("frozenColumns"));
      frozen && frozen->isVisible() && frozen->model()->rowCount() > 0) {
    for (int c = 0; c < frozen->model()->columnCount(); ++c) {
      if (frozen->isColumnHidden(c)) continue;
      const QRect r = frozen->visualRect(frozen->model()->index(0, c));
      const QPoint at = frozen->viewport()->mapTo(w.get(), r.topLeft());
      std::printf("frozen:%s %d %d %d %d\n",
                  qUtf8Printable(frozen->model()->headerData(c, Qt::Horizontal).toString()), at.x(),
                  at.y(), r.width(), r.height());
    }
  }
  return 0;
}
