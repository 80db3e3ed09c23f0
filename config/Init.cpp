#include "config/Init.h"

#include <QDir>
#include <QFile>

#include "config/ConfigLine.h"
#include "config/ConfigStop.h"
#include "config/ConfigText.h"
#include "config/KeyHandler.h"
#include "store/Database.h"
#include "store/OwnSettings.h"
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

// Deletes row by row (inside the run's transaction).
void emptyTable(Recordset& rs) {
  for (qint64 i = rs.recordCount() - 1; i >= 0; --i) rs.removeRow(i);
}

// Holds the run's messages until its transaction has ended: the run holds the
// database's write lock, and a message box waiting for its OK must not keep
// an import or a billing run waiting. Only messages are asked for here.
class HeldMessages final : public MessagePrompter {
 public:
  void message(const QString& text, const QString& caption, Icon icon) override {
    held_.append({text, caption, icon});
  }

  void showOn(Prompter& p) const {
    for (const Held& h : held_) p.message(h.text, h.caption, h.icon);
  }

 private:
  struct Held {
    QString text;
    QString caption;
    Icon icon;
  };
  QList<Held> held_;
};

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

// Returns the lines that loaded nothing before the handler had them.
int readLines(Prompter& p, const ConfigText& text, KeyHandler& handler) {
  int skipped = 0;
  QString section;
  for (qsizetype i = 0; i < text.lineCount(); ++i) {
    const int lineNo = int(i + 1);
    const QString number = QString::number(lineNo);
    const auto decoded = text.line(i);
    if (!decoded) {
      error(p, QStringLiteral("第") + number + QStringLiteral("行含有无法识别的字符"));
      ++skipped;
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
        ++skipped;
        break;
      case ConfigLine::Kind::NoEquals:
        error(p, QStringLiteral("第") + number + QStringLiteral("行未包含等于号"));
        ++skipped;
        break;
      case ConfigLine::Kind::Key:
        handler.setLine(lineNo);
        handler.ProcessKey(section, line.key, line.value);
        break;
    }
  }
  return skipped;
}

qint64 count(Database& db, const char* sql) {
  Statement st = db.prepare(QString::fromLatin1(sql));
  return st.step() ? st.int64(0) : 0;
}

}  // namespace

QString initSummary(const InitCounts& c) {
  return QStringLiteral(
             "初始化完成：用户组 %1 个（用户 %2 人），邮件地址 %3 个，地址分段 %4 个，"
             "时间分段 %5 个；跳过 %6 行。")
      .arg(c.groups)
      .arg(c.members)
      .arg(c.addresses)
      .arg(c.ranges)
      .arg(c.zones)
      .arg(c.skipped);
}

QString initSummary(const InitCounts& c, const QString& configPath) {
  return initSummary(c) + QStringLiteral("\n配置文件：") + QDir::toNativeSeparators(configPath);
}

InitOutcome initialise(Prompter& prompter, const InitLocations& where, InitCounts* counts) {
  const QString dbPath = where.databasePath.isEmpty() ? paths::databasePath() : where.databasePath;
  const QString cfgPath = where.configPath.isEmpty() ? paths::configFilePath() : where.configPath;

  // Read the whole file first: one that cannot be read must not cost the
  // operator the configuration that is in place.
  const auto bytes = readConfig(prompter, cfgPath);
  if (!bytes) return InitOutcome::Stopped;
  const ConfigText text(*bytes);

  HeldMessages held;
  // Once the transaction has begun, a run that ends early says that it
  // changed nothing.
  bool begun = false;
  QString stop;
  InitOutcome outcome = InitOutcome::Stopped;
  InitCounts loaded;
  try {
    Database db = Database::open(dbPath);
    Transaction tx(db);
    begun = true;
    SettingsChanges settings;
    {
      Recordset groups(db, QStringLiteral("groups"), RecordsetType::Table);
      Recordset emails(db, QStringLiteral("emails"), RecordsetType::Table);
      Recordset timezone(db, QStringLiteral("timezone"), RecordsetType::Table);
      Recordset ipzone(db, QStringLiteral("IPZone"), RecordsetType::Table);
      emptyTable(groups);
      emptyTable(emails);
      emptyTable(timezone);
      emptyTable(ipzone);

      // A section goes only when its marker key is there.
      const QString absent = QStringLiteral("default");
      settings.removeSectionIfSet(QStringLiteral("startup"), QStringLiteral("Date"), absent);
      settings.removeSectionIfSet(QStringLiteral("end"), QStringLiteral("Date"), absent);
      // The operator's own settings of the section stay; the file may
      // still name them.
      settings.removeSectionIfSetKeeping(QStringLiteral("system"), QStringLiteral("T1"), absent,
                                         ownSystemKeys());

      KeyHandler handler(held, groups, emails, timezone, ipzone, settings);
      loaded.skipped = readLines(held, text, handler);
      // A catch-all row that no "send" completed goes with the handler.
      loaded.skipped += handler.skipped();
    }
    // What the run's transaction holds is what the tables will hold.
    loaded.groups = int(count(db, "SELECT count(DISTINCT \"group\") FROM groups"));
    loaded.members = int(count(db, "SELECT count(*) FROM groups"));
    loaded.addresses = int(count(db, "SELECT count(*) FROM emails"));
    loaded.ranges = int(count(db, "SELECT count(*) FROM IPZone"));
    loaded.zones = int(count(db, "SELECT count(*) FROM timezone"));
    // The settings file is replaced in one step, then the tables are
    // committed; should the commit fail, the sections are put back.
    SettingsStore store = settingsFor(kApp);
    const SettingsChanges undo = store.apply(settings);
    try {
      tx.commit();
    } catch (const DbError&) {
      try {
        store.apply(undo);
      } catch (const SettingsError&) {
        // The commit's error is the one to report.
      }
      throw;
    }
    outcome = InitOutcome::Completed;
    if (counts) *counts = loaded;
  } catch (const DbError& e) {
    stop = e.report();
    if (e.isDatabaseTrouble()) outcome = InitOutcome::DatabaseTrouble;
  } catch (const Error& e) {
    // A configuration line that stops the run, or the settings file.
    stop = e.message();
  }
  held.showOn(prompter);
  if (outcome != InitOutcome::Completed) {
    error(prompter, begun ? stop + QStringLiteral("，配置未更改") : stop);
  }
  return outcome;
}

bool init(Prompter& prompter, const InitLocations& where) {
  return initialise(prompter, where) == InitOutcome::Completed;
}

}  // namespace qiv
