#pragma once

#include <QString>

namespace qiv::ui {

// The file of Qt's own Chinese texts (qtbase_zh_CN.qm) in folder, by
// default the folder of Qt's translations on this machine.
QString qtChineseFile(const QString& folder = {});

// Installs Qt's own Chinese texts into the application, so that the standard
// buttons read 是/否, 确定/取消. False (and nothing installed) when the file
// is missing or unreadable: the buttons then keep Qt's English words.
bool installQtChinese(const QString& folder = {});

// Takes the texts installed by installQtChinese out again.
void removeQtChinese();

}  // namespace qiv::ui
