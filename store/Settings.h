#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "store/Error.h"

namespace qiv {

using SettingPairs = QList<QPair<QString, QString>>;

// A settings file that cannot be read, parsed or written.
class SettingsError : public Error {
 public:
  explicit SettingsError(const QString& message) : Error(message) {}
};

// Changes to several sections, applied in order under one lock and written to
// disk in one step (SettingsStore::apply): another reader sees all of them or
// none.
class SettingsChanges {
 public:
  void write(const QString& section, const QString& key, const QString& value);
  void removeSection(const QString& section);
  // Removes the section only when reading the key, with unset as the
  // default, gives something other than unset (looked up when applied).
  void removeSectionIfSet(const QString& section, const QString& key, const QString& unset);
  // The same, but the keys named in keep stay (with their values and in
  // their places) while every other key of the section goes.
  void removeSectionIfSetKeeping(const QString& section, const QString& key, const QString& unset,
                                 const QStringList& keep);
  bool isEmpty() const { return ops_.isEmpty(); }

 private:
  friend class SettingsStore;
  enum class Kind { Write, Remove, RemoveIfSet };
  struct Op {
    Kind kind;
    QString section;
    QString key;
    QString value;
    QStringList keep = {};
  };
  QList<Op> ops_;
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
  // Applies every change, or none when the file cannot be read or written.
  // Returns the changes that put the touched sections back as they were.
  SettingsChanges apply(const SettingsChanges& changes);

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
