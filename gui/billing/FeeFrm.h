#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <array>
#include <optional>

#include "billing/Period.h"
#include "store/Database.h"

namespace qiv {

// The billing period dialog: asks for the period, checks and saves it,
// empties output and runs the fee computation over the log. It opens no
// window itself: reportReady() tells the one that opened it that output holds
// a run's result, so that it can show the report.
class FeeFrm : public QDialog {
  Q_OBJECT

 public:
  explicit FeeFrm(QWidget* parent = nullptr);

  // Opens the database and fills the fields with the last period.
  void Load();

  // 0 while no check has failed, -1 after a failed one.
  qint16 InputError = 0;

 signals:
  // A run ended with matched records; this window has closed.
  void reportReady();

 public slots:
  // Not while a log is being imported: the import ends first.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* Label1;
  QLineEdit* CountDate;
  QLabel* Label2;
  QLineEdit* CountTime;
  QLabel* Label3;
  QLineEdit* Count2Date;
  QLabel* Label4;
  QLineEdit* Count2Time;
  QPushButton* start;
  QPushButton* Command1;
  QProgressBar* progress;
  QPushButton* ImportLog;  // 导入日志: Squid access logs into the log store

  // The Enter check of one field (field order as in PeriodTexts).
  void fieldKeyPress(int field, int keyAscii);
  void start_Click();
  void Command1_Click();
  void ImportLog_Click();
  bool importing_ = false;
  // A run that failed has changed nothing; says why.
  void runFailed(const QString& why);
  PeriodTexts texts() const;

  std::array<QLineEdit*, PeriodTexts::FieldCount> fields_{};
  std::optional<Database> db_;
};

}  // namespace qiv
