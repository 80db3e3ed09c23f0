/*
 * Checks sort and filter text before it is placed in SQL. The text is cut into tokens, so that
 * brackets, commas and keywords inside quotes or comments are not mistaken for structure.
 * checkShape() then holds both kinds of text to balanced brackets and no semicolon, and
 * orderByClause() goes on to split and wrap each term. Every refusal is thrown as a DbError.
 */
#include "store/QueryText.h"

#include <sqlite3.h>

#include <QList>

#include "store/DbError.h"

namespace qiv {

namespace {

// A half-open range of offsets into the text, which must stay unchanged while its tokens are in
// use.
struct Token {
  enum class Kind { Word, Open, Close, Comma, Semicolon, Other };
  Kind kind;
  qsizetype begin;
  qsizetype end;
};

[[noreturn]] void refuse(const QString& why) { throw DbError(SQLITE_AUTH, why); }

bool isWordChar(QChar c) {
  return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80;
}

// The text's tokens as SQLite's tokenizer sees them; quoted literals and
// names count as Other, comments and blanks as nothing. A quote or comment
// that does not end is refused: it would swallow what follows the text.
QList<Token> tokens(const QString& text) {
  QList<Token> out;
  const qsizetype n = text.size();
  qsizetype i = 0;
  // Returns the offset just past the closing quote. With doubled set, two closing quotes in a row
  // stand for one inside the literal: 'a''b' starting at 0 ends at 6, not at 3.
  const auto closeQuote = [&](QChar close, bool doubled) {
    qsizetype j = i + 1;
    for (;;) {
      if (j >= n) refuse(QStringLiteral("排序或过滤文本中的引号或方括号没有结束"));
      if (text[j] == close) {
        if (doubled && j + 1 < n && text[j + 1] == close) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
  };
  while (i < n) {
    const QChar c = text[i];
    if (c.isSpace()) {
      ++i;
    } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
      // Without a line break the comment takes the rest of the text. That is accepted here because
      // filterCondition() adds a line break and orderByClause() cuts the term at its last token.
      const qsizetype eol = text.indexOf(u'\n', i);
      i = eol < 0 ? n : eol + 1;
    } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
      const qsizetype close = text.indexOf(QStringLiteral("*/"), i + 2);
      if (close < 0) refuse(QStringLiteral("排序或过滤文本中的注释 /* 没有结束"));
      i = close + 2;
    } else if (c == u'\'' || c == u'"' || c == u'`') {
      const qsizetype end = closeQuote(c, true);
      out.append({Token::Kind::Other, i, end});
      i = end;
    } else if (c == u'[') {
      // A bracketed name has no escape: the first ] ends it.
      const qsizetype end = closeQuote(u']', false);
      out.append({Token::Kind::Other, i, end});
      i = end;
    } else if (c == u'(' || c == u')' || c == u',' || c == u';') {
      const auto kind = c == u'('   ? Token::Kind::Open
                        : c == u')' ? Token::Kind::Close
                        : c == u',' ? Token::Kind::Comma
                                    : Token::Kind::Semicolon;
      out.append({kind, i, i + 1});
      ++i;
    } else if (isWordChar(c)) {
      qsizetype j = i + 1;
      while (j < n && isWordChar(text[j])) ++j;
      out.append({Token::Kind::Word, i, j});
      i = j;
    } else {
      out.append({Token::Kind::Other, i, i + 1});
      ++i;
    }
  }
  return out;
}

// Brackets that close only what the text itself opened, and no second
// statement.
void checkShape(const QList<Token>& toks, const QString& what) {
  int depth = 0;
  for (const Token& t : toks) {
    if (t.kind == Token::Kind::Semicolon) {
      refuse(QStringLiteral("%1只能是一个表达式，不能有分号和第二条语句").arg(what));
    }
    if (t.kind == Token::Kind::Open) ++depth;
    // Checked at each bracket, not just by the final count: "a) OR (b" has one of each, yet would
    // close the bracket that the caller puts around it.
    if (t.kind == Token::Kind::Close && --depth < 0) {
      refuse(QStringLiteral("%1的括号不配对：右括号多于左括号").arg(what));
    }
  }
  if (depth != 0) refuse(QStringLiteral("%1的括号不配对：左括号多于右括号").arg(what));
}

bool isWord(const QString& text, const Token& t, QLatin1StringView word) {
  return t.kind == Token::Kind::Word &&
         QStringView(text).mid(t.begin, t.end - t.begin).compare(word, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString filterCondition(const QString& text) {
  checkShape(tokens(text), QStringLiteral("过滤条件"));
  // The line break ends a trailing "--" comment before the closing bracket.
  return QLatin1Char('(') + text + QStringLiteral("\n)");
}

QString orderByClause(const QString& text) {
  const QString what = QStringLiteral("排序文本");
  const QList<Token> toks = tokens(text);
  checkShape(toks, what);
  // Terms end at the commas outside brackets.
  QList<QList<Token>> terms(1);
  // checkShape() has passed, so depth cannot fall below 0 here. A comma in max(a, b) is met at
  // depth 1 and stays in its term.
  int depth = 0;
  for (const Token& t : toks) {
    if (t.kind == Token::Kind::Open) ++depth;
    if (t.kind == Token::Kind::Close) --depth;
    if (t.kind == Token::Kind::Comma && depth == 0) {
      terms.append(QList<Token>());
    } else {
      terms.last().append(t);
    }
  }
  QStringList clause;
  for (QList<Token>& term : terms) {
    QString direction;
    // Only an unquoted last word is a direction; a column named "desc" in quotes is of kind Other
    // and stays in the expression.
    if (!term.isEmpty() && (isWord(text, term.last(), QLatin1StringView("asc")) ||
                            isWord(text, term.last(), QLatin1StringView("desc")))) {
      direction = isWord(text, term.last(), QLatin1StringView("asc")) ? QStringLiteral(" ASC")
                                                                      : QStringLiteral(" DESC");
      term.removeLast();
    }
    // Reached by an empty text, a stray comma as in "a,,b" or "a,", and a direction with no
    // column.
    if (term.isEmpty()) {
      refuse(QStringLiteral("%1中有空的排序项：请写列名，各带可选的 ASC 或 DESC，用逗号分隔")
                 .arg(what));
    }
    depth = 0;
    for (const Token& t : term) {
      if (t.kind == Token::Kind::Open) ++depth;
      if (t.kind == Token::Kind::Close) --depth;
      // Only words outside the term's own brackets are refused, so a LIMIT within a bracketed
      // subquery passes this check.
      if (depth == 0 && (isWord(text, t, QLatin1StringView("limit")) ||
                         isWord(text, t, QLatin1StringView("offset")))) {
        refuse(QStringLiteral("%1只能列出列或列的表达式（各带可选的 ASC 或 DESC），不能有 LIMIT 或 "
                              "OFFSET")
                   .arg(what));
      }
    }
    // Cut from the original text, so the spacing and comments between tokens stay. "a, max(b, c)
    // desc" gives (a), (max(b, c)) DESC, with a line break before each added closing bracket.
    const QString expr = text.mid(term.first().begin, term.last().end - term.first().begin);
    clause << QLatin1Char('(') + expr + QStringLiteral("\n)") + direction;
  }
  return clause.join(QStringLiteral(", "));
}

}  // namespace qiv
