// The real save dialog, driven through the modal hook as a person would fill
// it: where it starts, what it suggests, and the extension of the filter.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "gui/ui/Modal.h"
#include "gui/ui/SaveDialog.h"

using namespace qiv;

class TestSaveDialog : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { ui::setModalHook(nullptr); }

  void typedNameGetsTheFiltersExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("saved");  // empty: cancelled
    QTest::newRow("suggested name") << "" << 0 << "output.csv";
    QTest::newRow("no extension, first filter") << "march" << 0 << "march.csv";
    QTest::newRow("no extension, second filter") << "march" << 1 << "march.txt";
    QTest::newRow("own extension kept") << "march.dat" << 1 << "march.dat";
    QTest::newRow("cancelled") << "march" << 0 << "";
  }
  void typedNameGetsTheFiltersExtension() {
    QFETCH(QString, typed);
    QFETCH(int, filter);
    QFETCH(QString, saved);
    QTemporaryDir dir;
    const QStringList filters{"表格 (*.csv)", "账单文本 (*.txt)"};
    QString title, startedIn;
    ui::setModalHook([&](QDialog& d) {
      auto* f = qobject_cast<QFileDialog*>(&d);
      if (!f) return int(QDialog::Rejected);
      title = f->windowTitle();
      startedIn = f->directory().absolutePath();
      // The filter picked in its box with the keyboard.
      for (int i = 0; i < filter; ++i) {
        QTest::keyClick(f->findChild<QComboBox*>("fileTypeCombo"), Qt::Key_Down);
      }
      if (!typed.isEmpty()) f->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
      if (saved.isEmpty()) return int(QDialog::Rejected);
      // Return in the name box, as a person ends it.
      QTest::keyClick(f->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
      return f->result();
    });
    ui::FileSaveDialog dialog;
    const auto choice = dialog.ask(nullptr, {"导出", dir.path(), "output.csv", filters});
    QCOMPARE(title, QString("导出"));
    QCOMPARE(startedIn, QDir(dir.path()).absolutePath());
    if (saved.isEmpty()) {
      QVERIFY(!choice);
      return;
    }
    QVERIFY(choice);
    QCOMPARE(choice->path, QDir(dir.path()).absoluteFilePath(saved));
    QCOMPARE(choice->filter, filter);
  }
};

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
