/*
 * Supplies the wording of a grid window's prompts, questions and refusals as a plain value carried
 * in its GridDesign, so sorting, filtering and saving run the same code in either language.
 */
#pragma once

#include <QString>

namespace qiv {

// The messages of a grid window: UserData speaks Chinese, the others English.
struct GridTexts {
  QString sortRefused;
  QString filterRefused;
  QString sortPrompt;
  QString filterPrompt;
  QString errorPrefix;
  QString deleteQuestion;
  QString updateQuestion;

  // Both factories fill the fields by position, and since all are QString, a swapped pair still
  // compiles: keep the texts in declaration order.
  static GridTexts english() {
    return {QStringLiteral("You Cannot Sort a Table Recordset!"),
            QStringLiteral("You Cannot Filter a Table Recordset!"),
            QStringLiteral("Enter Sort Column:"),
            QStringLiteral("Enter Filter Expression:"),
            QStringLiteral("Error:"),
            QStringLiteral("Delete Current Row?"),
            QStringLiteral("Commit changes?")};
  }
  static GridTexts chinese() {
    return {QStringLiteral("不能对表排序!"), QStringLiteral("不能对表过滤!"),
            QStringLiteral("输入排序列:"),   QStringLiteral("输入过滤表达式:"),
            QStringLiteral("错误:"),         QStringLiteral("删除此行?"),
            QStringLiteral("保存吗?")};
  }
};

}  // namespace qiv
