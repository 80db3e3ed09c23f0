#include "gui/mail/OutPutFmt.h"

#include <limits>

#include "gui/ui/Twips.h"
#include "store/Prompter.h"
#include "store/Settings.h"

namespace qiv {

namespace {

const QString kApp = QStringLiteral("qiv");
constexpr std::array<int, OutPutFmt::kRows> kLabelTops{660, 1140, 1620, 2220, 2700, 3300, 3885};
constexpr std::array<int, OutPutFmt::kRows> kBoxTops{570, 1095, 1605, 2130, 2655, 3195, 3720};

}  // namespace

OutPutFmt::OutPutFmt(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("OutPutFmt"));
  // Designed with the placeholder caption "Form1": the title says what it edits.
  setWindowTitle(QStringLiteral("修改输出格式"));
  resize(ui::px(7545), ui::px(5835));
  setFont(ui::designFont(QStringLiteral("MS Sans Serif"), 12));

  for (int k = 0; k < kRows; ++k) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("KeyLabel"));
    label->setProperty("index", k);
    // Keys are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(ui::rectTw(495, kLabelTops[k], 1455, 495));
    KeyLabel[k] = label;

    auto* box = new QLineEdit(QStringLiteral("Text1"), this);
    box->setObjectName(QStringLiteral("ValueTxt"));
    box->setProperty("index", k);
    box->setGeometry(ui::rectTw(2475, kBoxTops[k], 4440, 495));
    // A value of any length, not the line edit's usual 32767 characters.
    box->setMaxLength(std::numeric_limits<int>::max());
    ValueTxt[k] = box;
    label->setBuddy(box);
  }
  OkBtn = new QPushButton(QStringLiteral("确定"), this);
  OkBtn->setObjectName(QStringLiteral("OkBtn"));
  OkBtn->setGeometry(ui::rectTw(3900, 5025, 1335, 435));
  OkBtn->setAutoDefault(false);
  CancelBtn = new QPushButton(QStringLiteral("取消"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(ui::rectTw(5550, 5040, 1125, 420));
  CancelBtn->setAutoDefault(false);
  connect(OkBtn, &QPushButton::clicked, this, &OutPutFmt::OkBtn_Click);
  connect(CancelBtn, &QPushButton::clicked, this, &OutPutFmt::CancelBtn_Click);

  Form_Load();
}

void OutPutFmt::Form_Load() {
  std::optional<SettingPairs> pairs;
  try {
    pairs = ListSection(kApp, QStringLiteral("System"));
  } catch (const SettingsError& e) {
    prompter().error(e);
    return;
  }
  if (!pairs) {
    prompter().message(QStringLiteral("您尚未做过初始化操作，不能修改"), QStringLiteral("请注意"));
    return;
  }
  shown_ = int(std::min<qsizetype>(pairs->size(), kRows));
  for (int k = 0; k < shown_; ++k) {
    KeyLabel[k]->setText(pairs->at(k).first);
    ValueTxt[k]->setText(pairs->at(k).second);
    loaded_[k] = {pairs->at(k).second, ValueTxt[k]->text()};
  }
}

void OutPutFmt::OkBtn_Click() {
  // The second listing only tells how many keys there are; never more rows
  // than were filled at load, so an empty row is never written as a key.
  try {
    const auto pairs = ListSection(kApp, QStringLiteral("System"));
    const int n = pairs ? int(std::min<qsizetype>(pairs->size(), shown_)) : 0;
    for (int k = 0; k < n; ++k) {
      // A value not edited is written back exactly as it was read.
      const QString shown = ValueTxt[k]->text();
      WriteSetting(kApp, QStringLiteral("system"), KeyLabel[k]->text(),
                   shown == loaded_[k].second ? loaded_[k].first : shown);
    }
  } catch (const SettingsError& e) {
    // A settings file that cannot be read or written: say so and keep the edits on screen.
    prompter().error(e);
    return;
  }
  accept();
}

void OutPutFmt::CancelBtn_Click() { reject(); }

}  // namespace qiv
