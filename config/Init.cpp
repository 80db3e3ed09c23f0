#include "config/Init.h"

#include <QFile>

#include "config/ConfigLine.h"
#include "config/ConfigStop.h"
#include "config/ConfigText.h"
#include "config/KeyHandler.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Recordset.h"
#include "store/Settings.h"

namespace qiv {

namespace {

const QString kApp = QStringLiteral("qiv");
const QString kError = QStringLiteral("错误");

void error(Prompter& p, const QString& text) {
  p.message(text, kError, Prompter::Icon::Exclamation);
}

// Deletes row by row, each deletion committed on its own.
void emptyTable(Recordset& rs) {
  if (rs.recordCount() == 0) return;
  rs.moveFirst();
  while (!rs.eof()) {
    rs.remove();
    rs.moveNext();
  }
}

// A section is removed only when its marker key is there.
void removeIfMarked(const QString& section, const QString& marker) {
  const QString absent = QStringLiteral("default");
  if (ReadSetting(kApp, section, marker, absent) != absent) RemoveSection(kApp, section);
}

std::optional<QByteArray> readConfig(Prompter& p, const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error(p, QStringLiteral("无法读取配置文件 %1：%2").arg(path, f.errorString()));
    return std::nullopt;
  }
  QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    error(p, QStringLiteral("无法读取配置文件 %1：%2").arg(path, f.errorString()));
    return std::nullopt;
  }
  return bytes;
}

void readLines(Prompter& p, const ConfigText& text, KeyHandler& handler) {
  QString section;
  for (qsizetype i = 0; i < text.lineCount(); ++i) {
    const int lineNo = int(i + 1);
    const QString number = QString::number(lineNo);
    const auto decoded = text.line(i);
    if (!decoded) {
      error(p, QStringLiteral("第") + number + QStringLiteral("行含有无法识别的字符"));
      continue;
    }
    const ConfigLine line = ConfigLine::classify(*decoded);
    switch (line.kind) {
      case ConfigLine::Kind::Blank:
      case ConfigLine::Kind::Comment:
        break;
      case ConfigLine::Kind::Section:
        section = line.section;
        break;
      case ConfigLine::Kind::BadComment:
        error(p, QStringLiteral("第") + number + QStringLiteral("行不是合法注释行！"));
        break;
      case ConfigLine::Kind::NoEquals:
        error(p, QStringLiteral("第") + number + QStringLiteral("行未包含等于号"));
        break;
      case ConfigLine::Kind::Key:
        handler.setLine(lineNo);
        handler.ProcessKey(section, line.key, line.value);
        break;
    }
  }
}

}  // namespace

bool init(Prompter& prompter, const InitLocations& where) {
  const QString dbPath = where.databasePath.isEmpty() ? paths::databasePath() : where.databasePath;
  const QString cfgPath = where.configPath.isEmpty() ? paths::configFilePath() : where.configPath;

  // Read the whole file first: one that cannot be read must not cost the
  // operator the configuration that is in place.
  const auto bytes = readConfig(prompter, cfgPath);
  if (!bytes) return false;
  const ConfigText text(*bytes);

  try {
    Database db = Database::open(dbPath);
    Recordset groups(db, QStringLiteral("groups"), RecordsetType::Table);
    Recordset emails(db, QStringLiteral("emails"), RecordsetType::Table);
    Recordset timezone(db, QStringLiteral("timezone"), RecordsetType::Table);
    Recordset ipzone(db, QStringLiteral("IPZone"), RecordsetType::Table);
    emptyTable(groups);
    emptyTable(emails);
    emptyTable(timezone);
    emptyTable(ipzone);

    removeIfMarked(QStringLiteral("startup"), QStringLiteral("Date"));
    removeIfMarked(QStringLiteral("end"), QStringLiteral("Date"));
    removeIfMarked(QStringLiteral("system"), QStringLiteral("T1"));

    KeyHandler handler(prompter, groups, emails, timezone, ipzone);
    readLines(prompter, text, handler);
    // A catch-all row that no "send" completed goes with the handler.
    return true;
  } catch (const ConfigStop& stop) {
    error(prompter, stop.message);
  } catch (const DbError& e) {
    error(prompter, e.report());
  } catch (const SettingsError& e) {
    error(prompter, e.message());
  }
  return false;
}

}  // namespace qiv
