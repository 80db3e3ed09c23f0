#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>
#include <stdexcept>

namespace qiv {

using SettingPairs = QList<QPair<QString, QString>>;

// A settings file that cannot be read, parsed or written.
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// One application's settings: sections of keys, names compared without regard
// to case, kept in the order in which they were first written. Every call reads
// the file afresh and every change is on disk, atomically, before it returns,
// with a lock file around read-modify-write so that two processes lose nothing.
class SettingsStore {
 public:
  explicit SettingsStore(QString filePath);

  QString read(const QString& section, const QString& key, const QString& def = {}) const;
  void write(const QString& section, const QString& key, const QString& value);
  void removeSection(const QString& section);
  // Nothing for a missing or empty section.
  std::optional<SettingPairs> list(const QString& section) const;

  const QString& filePath() const { return path_; }

 private:
  QString path_;
};

// The store of an application name, in the user's configuration folder.
SettingsStore settingsFor(const QString& application);

QString ReadSetting(const QString& application, const QString& section, const QString& key,
                    const QString& def = {});
void WriteSetting(const QString& application, const QString& section, const QString& key,
                  const QString& value);
void RemoveSection(const QString& application, const QString& section);
std::optional<SettingPairs> ListSection(const QString& application, const QString& section);

}  // namespace qiv
