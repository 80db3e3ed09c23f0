/*
 * Takes in payments singly or from a CSV file, with the same check and the same insert for both.
 * addPayment checks, respells the name and inserts within one transaction. importPayments decodes
 * the whole file, finds its columns by heading and does the same for each line, adding the file
 * and line to whatever goes wrong. Both read the members once, inside the transaction that writes
 * the rows.
 */
#include "accounts/Payments.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>

#include "accounts/AccountsError.h"
#include "accounts/CsvReader.h"
#include "accounts/Members.h"
#include "accounts/Money.h"
#include "store/Codepage.h"
#include "store/Database.h"

namespace qiv::accounts {

namespace {

// The sign alone makes a correction: fen -500 stores Correction 1, 500 stores 0. The name is
// stored as given, so callers put it through members.spelling first.
void insert(Database& db, const Payment& p) {
  db.prepare(QStringLiteral("INSERT INTO payments (Name, PayDate, AmountFen, Method, Note,"
                            " EnteredBy, EnteredAt, Correction) VALUES (?1, ?2, ?3, ?4, ?5, ?6,"
                            " ?7, ?8)"))
      .bindText(1, p.name)
      .bindText(2, p.date.toString(Qt::ISODate))
      .bindInt64(3, p.fen)
      .bindText(4, p.method)
      .bindText(5, p.note)
      .bindText(6, p.enteredBy)
      .bindText(7, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
      .bindInt64(8, p.fen < 0 ? 1 : 0)
      .run();
}

// The text of a file: UTF-8 (a byte order mark is dropped), else GB18030.
QString decode(const QByteArray& bytes) {
  // The mark declares the text UTF-8, so a decoding error after it is final and GB18030 is not
  // tried.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes.mid(3));
    if (!utf8.hasError()) return text;
  } else {
    // UTF-8 goes first because its strict byte patterns seldom fit GB18030 text by chance.
    // Stateless makes a character cut off at the end an error instead of holding it for a next
    // call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    if (auto gb = fromCp936(bytes)) return *gb;
  }
  throw AccountsError(QStringLiteral("既不是 UTF-8 也不是 GB18030 文本"));
}

// Gives the leftmost matching column, or -1. Headings are trimmed and lower-cased before the
// comparison, so the names passed in have to be lower case already.
int column(const QStringList& header, std::initializer_list<const char*> names) {
  for (int i = 0; i < header.size(); ++i) {
    const QString h = header[i].trimmed().toLower();
    for (const char* n : names) {
      if (h == QString::fromUtf8(n)) return i;
    }
  }
  return -1;
}

}  // namespace

// Reports the first problem found, in this order. A payment dated today passes, and so does a
// negative amount; only zero is refused.
QString paymentProblem(const Members& members, const Payment& p, const QDate& today) {
  if (p.name.trimmed().isEmpty()) return QStringLiteral("缺少会员名");
  if (!members.knows(p.name)) return QStringLiteral("配置中没有会员 “%1”").arg(p.name);
  if (!p.date.isValid()) return QStringLiteral("日期无效");
  if (p.date > today) {
    return QStringLiteral("日期 %1 在今天 (%2) 之后")
        .arg(p.date.toString(Qt::ISODate), today.toString(Qt::ISODate));
  }
  if (p.fen == 0) return QStringLiteral("金额不能为零");
  return {};
}

qint64 addPayment(Database& db, Payment p, const QDate& today) {
  Transaction tx(db);
  const Members members(db);
  const QString problem = paymentProblem(members, p, today);
  if (!problem.isEmpty()) throw AccountsError(problem);
  p.name = members.spelling(p.name);
  insert(db, p);
  const qint64 id = db.lastInsertId();
  tx.commit();
  return id;
}

int importPayments(Database& db, const QString& path, const QString& enteredBy,
                   const QDate& today) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    throw AccountsError(QStringLiteral("%1: 无法打开: %2").arg(path, f.errorString()));
  }
  QString text;
  try {
    text = decode(f.readAll());
  } catch (const AccountsError& e) {
    // decode does not know the path, so it is put in front here.
    throw AccountsError(QStringLiteral("%1: %2").arg(path, e.message()));
  }
  CsvReader csv(text);
  auto fail = [&](qint64 line, const QString& why) {
    return AccountsError(QStringLiteral("%1:%2: %3; 文件未导入").arg(path).arg(line).arg(why));
  };
  QStringList header;
  if (!csv.next(header)) throw fail(1, QStringLiteral("文件为空"));
  if (!csv.error().isEmpty()) throw fail(csv.line(), csv.error());
  const int cName = column(header, {"member", "name", "会员", "用户", "用户名"});
  const int cDate = column(header, {"date", "日期"});
  const int cAmount = column(header, {"amount", "金额"});
  const int cMethod = column(header, {"method", "方式", "缴费方式"});
  const int cNote = column(header, {"note", "备注"});
  // Method and note may be missing; their index then stays -1 and is tested before use.
  if (cName < 0 || cDate < 0 || cAmount < 0) {
    throw fail(1, QStringLiteral("标题行须有 member (会员)、date (日期) 和 amount (金额) 三列"));
  }

  Transaction tx(db);
  const Members members(db);
  int added = 0;
  QStringList fields;
  for (;;) {
    // Taken before next() reads the record, so that the messages below point to where it began.
    const qint64 line = csv.line();
    if (!csv.next(fields)) break;
    if (!csv.error().isEmpty()) throw fail(line, csv.error());
    if (fields.size() == 1 && fields[0].trimmed().isEmpty()) continue;  // a blank line
    // Equal counts also ensure that each column index found in the header exists in fields.
    if (fields.size() != header.size()) {
      throw fail(
          line,
          QStringLiteral("有 %1 个字段, 标题行有 %2 个").arg(fields.size()).arg(header.size()));
    }
    Payment p;
    p.name = fields[cName].trimmed();
    const QString date = fields[cDate].trimmed();
    p.date = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (!p.date.isValid())
      throw fail(line, QStringLiteral("日期 “%1” 无法识别 (应为 YYYY-MM-DD)").arg(date));
    const QString amount = fields[cAmount].trimmed();
    const auto fen = parseAmount(amount);
    if (!fen) throw fail(line, QStringLiteral("金额 “%1” 无法识别").arg(amount));
    p.fen = *fen;
    if (cMethod >= 0) p.method = fields[cMethod].trimmed();
    if (cNote >= 0) p.note = fields[cNote].trimmed();
    p.enteredBy = enteredBy;
    const QString problem = paymentProblem(members, p, today);
    if (!problem.isEmpty()) throw fail(line, problem);
    p.name = members.spelling(p.name);
    insert(db, p);
    ++added;
  }
  // Reached only when every record has passed; a throw in the loop leaves before it.
  tx.commit();
  return added;
}

}  // namespace qiv::accounts
