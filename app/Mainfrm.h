#pragma once

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <optional>

#include "gui/ui/SaveDialog.h"
#include "gui/ui/UrlOpener.h"
#include "mail/MailLauncher.h"

namespace qiv {

// The start-up window and main menu: the system title and four buttons.
class Mainfrm : public QWidget {
  Q_OBJECT

 public:
  explicit Mainfrm(QWidget* parent = nullptr);

  // The program's icon, in the sizes the package installs.
  static QIcon programIcon();

  // Reads the title, shows the window and warns when the system has never
  // been initialised. Runs at start-up and after every Reset click.
  void Load();

 private:
  QLabel* Label1;
  QPushButton* Reset;
  QPushButton* FeeCount;
  QPushButton* option;
  QPushButton* Exit;

  void Reset_Click();
  void FeeCount_Click();
  void option_Click();
  void Exit_Click();
  // The system title; nothing, after telling why, when the settings file
  // cannot be read.
  std::optional<QString> readTitle();
  // Asks to initialise first when the title is empty (FeeCount and option);
  // false when the settings file cannot be read, so the window stays shut.
  bool offerInit();
  void runInit();
  // True when qiv.db's log table holds no row yet: the summary says how on.
  static bool logLooksEmpty();
  void openFeeFrm();
  // The report window over the result of a billing run.
  void openReport();

  // The program's mail senders, file dialog and browser, handed to the
  // windows that use them.
  ProcessMailLauncher mail_;
  ui::FileSaveDialog save_;
  ui::DesktopUrlOpener browser_;
  void openOptions();
};

}  // namespace qiv
