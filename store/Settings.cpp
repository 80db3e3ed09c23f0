/*
 * Keeps an application's settings as escaped INI text. Reading calls parse the whole file anew and
 * look names up without regard to case. Changes go through modify, which takes the lock file,
 * parses, lets a callback edit the sections in memory and saves only if the callback returns true.
 * apply runs a batch of recorded changes in one such pass and hands back the batch that reverses
 * it. The free functions at the end build a store from the application's name for each call, so
 * nothing is remembered between calls but the file itself.
 */
#include "store/Settings.h"

#include <QFile>
#include <QLockFile>
#include <utility>

#include "store/Paths.h"
#include "store/WholeFile.h"

namespace qiv {

namespace {

struct Section {
  QString name;
  SettingPairs keys;
};
using Document = QList<Section>;

// The file is UTF-8 text in the familiar INI shape:
//   [section]
//   key=value
// Names and values are written as they are, except for a few escapes that keep
// every value round-tripping: \\ for a backslash, \r and \n for line breaks,
// \= inside a key, and \[ \# \] where those would be read as syntax.
QString escape(const QString& s, bool isKey, bool isSection) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (isKey && c == '=') {
      // Only a key needs this: parse splits a line at the first unescaped equals sign, so a value
      // such as a=b is written unchanged and still reads back whole.
      out += "\\=";
    } else if (isSection && c == ']') {
      out += "\\]";
    } else if (isKey && i == 0 && (c == '[' || c == '#')) {
      // parse looks at the first character of a line to tell headers and comments from keys, so
      // #a#b is written as \#a#b and later marks stay bare.
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// Reverses escape, but takes every known sequence in any place, so \= in a value also reads as an
// equals sign. Returns false for a backslash at the end or before another character; out then
// holds only the part decoded so far.
bool unescape(QStringView s, QString* out) {
  out->clear();
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i].unicode()) {
      case '\\':
        *out += '\\';
        break;
      case 'r':
        *out += '\r';
        break;
      case 'n':
        *out += '\n';
        break;
      case '=':
      case '[':
      case ']':
      case '#':
        *out += s[i];
        break;
      default:
        return false;
    }
  }
  return true;
}

// Index of the first character c in s that is not escaped, or -1.
qsizetype findUnescaped(QStringView s, QChar c) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Steps over the escaped character as well: in a\=b no equals sign is found, while in a\\=b
      // the two backslashes form a pair and the sign at index 3 counts.
      ++i;
    } else if (s[i] == c) {
      return i;
    }
  }
  return -1;
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

Document parse(const QString& path) {
  Document doc;
  QFile f(path);
  // A missing file is an empty document, so reads give their defaults and the first write creates
  // it. A file that cannot be opened, decoded or parsed throws instead, and as modify parses
  // before it saves, such a file is not overwritten.
  if (!f.exists()) return doc;
  if (!f.open(QIODevice::ReadOnly)) {
    throw SettingsError(QStringLiteral("无法读取设置文件 %1：%2").arg(path, f.errorString()));
  }
  const QByteArray bytes = f.readAll();
  const QString text = QString::fromUtf8(bytes);
  // fromUtf8 replaces invalid bytes instead of failing, so the text is encoded again and compared
  // to notice any loss.
  if (text.toUtf8() != bytes) {
    throw SettingsError(QStringLiteral("设置文件 %1 不是 UTF-8 文本").arg(path));
  }
  const auto lines = QStringView(text).split('\n');
  int lineNo = 0;
  qsizetype current = -1;
  for (QStringView line : lines) {
    ++lineNo;
    // Drops what a CRLF line end leaves after the split. A carriage return belonging to a value is
    // stored as the escape \r and is not affected.
    if (line.endsWith('\r')) line.chop(1);
    // Comments and blank lines do not enter the Document, so the next save leaves them out.
    if (line.isEmpty() || line.startsWith('#')) continue;
    const auto bad = [&] {
      return SettingsError(
          QStringLiteral("设置文件 %1 第%2行无法识别").arg(path, QString::number(lineNo)));
    };
    QString name;
    if (line.startsWith('[')) {
      const QStringView inner = line.mid(1);
      const qsizetype close = findUnescaped(inner, ']');
      // The first unescaped closing bracket must end the line: [a\]b] names the section a]b, while
      // [a]b is refused.
      if (close < 0 || close != inner.size() - 1 || !unescape(inner.left(close), &name)) {
        throw bad();
      }
      current = -1;
      for (qsizetype i = 0; i < doc.size(); ++i) {
        if (sameName(doc[i].name, name)) current = i;  // a repeated header continues its section
      }
      if (current < 0) {
        doc.append(Section{name, {}});
        current = doc.size() - 1;
      }
      continue;
    }
    // A key line before the first header belongs to no section and is an error.
    if (current < 0) throw bad();
    const qsizetype eq = findUnescaped(line, '=');
    QString key, value;
    // Nothing is trimmed and either side may be empty: "a = b" gives the key "a " and the value "
    // b", and "a=" gives an empty value.
    if (eq < 0 || !unescape(line.left(eq), &key) || !unescape(line.mid(eq + 1), &value)) {
      throw bad();
    }
    SettingPairs& keys = doc[current].keys;
    bool replaced = false;
    // For a repeated key the last value wins, in the place and spelling of the first: a=1 followed
    // by A=2 becomes a=2.
    for (auto& kv : keys) {
      if (sameName(kv.first, key)) {
        kv.second = value;
        replaced = true;
      }
    }
    if (!replaced) keys.append({key, value});
  }
  return doc;
}

void save(const QString& path, const Document& doc) {
  QString text = QStringLiteral("# qiv settings, UTF-8. Written by the program at every change.\n");
  for (const Section& s : doc) {
    // A section without keys is not written, so it is gone at the next parse; list treats an empty
    // section and a missing one alike.
    if (s.keys.isEmpty()) continue;
    text += '[' + escape(s.name, false, true) + "]\n";
    for (const auto& kv : s.keys) {
      text += escape(kv.first, true, false) + '=' + escape(kv.second, false, false) + '\n';
    }
  }
  QString why;
  switch (saveWholeFile(path, text.toUtf8(), &why)) {
    case WholeFile::Saved:
      return;
    case WholeFile::Cut:
      throw SettingsError(
          QStringLiteral("无法写入设置文件 %1：%2，原文件未改动").arg(path, cutShortText()));
    case WholeFile::Failed:
      throw SettingsError(QStringLiteral("无法写入设置文件 %1：%2").arg(path, why));
  }
}

// Runs one read-modify-write under the store's lock file.
template <typename Fn>
void modify(const QString& path, Fn&& change) {
  // The lock has to span both parse and save. Otherwise two processes could start from the same
  // text, and the later save would undo the earlier change. The destructor releases it, also when
  // something below throws.
  QLockFile lock(path + ".lock");
  // A lock file older than 30 seconds counts as stale, so the work done under the lock must stay
  // well below that.
  lock.setStaleLockTime(30000);
  if (!lock.lock()) {
    throw SettingsError(QStringLiteral("无法锁定设置文件 %1").arg(path));
  }
  Document doc = parse(path);
  // When the callback returns false the file is not touched at all.
  if (change(doc)) save(path, doc);
}

// The pointer leads into doc's own list, so appending or removing sections can make it invalid.
Section* findSection(Document& doc, const QString& name) {
  for (Section& s : doc) {
    if (sameName(s.name, name)) return &s;
  }
  return nullptr;
}

const Section* findSection(const Document& doc, const QString& name) {
  for (const Section& s : doc) {
    if (sameName(s.name, name)) return &s;
  }
  return nullptr;
}

}  // namespace

SettingsStore::SettingsStore(QString filePath) : path_(std::move(filePath)) {}

// def stands in for a missing file, section or key. A key stored with an empty value returns that
// empty text, not def.
QString SettingsStore::read(const QString& section, const QString& key, const QString& def) const {
  const Document doc = parse(path_);
  if (const Section* s = findSection(doc, section)) {
    for (const auto& kv : s->keys) {
      if (sameName(kv.first, key)) return kv.second;
    }
  }
  return def;
}

void SettingsStore::write(const QString& section, const QString& key, const QString& value) {
  modify(path_, [&](Document& doc) {
    Section* target = nullptr;
    for (Section& s : doc) {
      if (sameName(s.name, section)) target = &s;
    }
    if (!target) {
      doc.append(Section{section, {}});
      // Taken from the list after the append, since the list holds its own copy of the new
      // section.
      target = &doc.last();
    }
    for (auto& kv : target->keys) {
      if (sameName(kv.first, key)) {
        // Values are compared exactly, unlike names, so changing On to ON is saved, while writing
        // the same text again is not.
        if (kv.second == value) return false;
        kv.second = value;
        return true;
      }
    }
    target->keys.append({key, value});
    return true;
  });
}

// Only records the change; sections and keys are looked up when SettingsStore::apply runs the
// list.
void SettingsChanges::write(const QString& section, const QString& key, const QString& value) {
  ops_.append({Kind::Write, section, key, value});
}

void SettingsChanges::removeSection(const QString& section) {
  ops_.append({Kind::Remove, section, {}, {}});
}

void SettingsChanges::removeSectionIfSet(const QString& section, const QString& key,
                                         const QString& unset) {
  // unset travels in the value field, which apply uses both as the default and as the value to
  // compare with.
  ops_.append({Kind::RemoveIfSet, section, key, unset});
}

void SettingsChanges::removeSectionIfSetKeeping(const QString& section, const QString& key,
                                                const QString& unset, const QStringList& keep) {
  // With an empty keep this acts as removeSectionIfSet: the whole section goes.
  ops_.append({Kind::RemoveIfSet, section, key, unset, keep});
}

SettingsChanges SettingsStore::apply(const SettingsChanges& changes) {
  SettingsChanges undo;
  modify(path_, [&](Document& doc) {
    // The sections as they were, each once, for the way back.
    QStringList touched;
    for (const auto& op : changes.ops_) {
      if (touched.contains(op.section, Qt::CaseInsensitive)) continue;
      touched.append(op.section);
      // The removal comes before the old pairs so that keys added by the batch vanish too. If S
      // holds a=1 and the batch writes b=2, undo is: remove S, write a=1 to S. For a section that
      // did not exist, the removal is all there is.
      undo.removeSection(op.section);
      if (const Section* s = findSection(std::as_const(doc), op.section)) {
        for (const auto& kv : s->keys) undo.write(s->name, kv.first, kv.second);
      }
    }
    bool changed = false;
    for (const auto& op : changes.ops_) {
      // Looked up afresh for each change, because an earlier one may have added or removed
      // sections and later changes must see its effect.
      Section* s = findSection(doc, op.section);
      switch (op.kind) {
        case SettingsChanges::Kind::Write: {
          if (!s) {
            doc.append(Section{op.section, {}});
            s = &doc.last();
          }
          bool found = false;
          for (auto& kv : s->keys) {
            if (sameName(kv.first, op.key)) {
              found = true;
              if (kv.second != op.value) {
                kv.second = op.value;
                changed = true;
              }
            }
          }
          if (!found) {
            s->keys.append({op.key, op.value});
            changed = true;
          }
          break;
        }
        case SettingsChanges::Kind::RemoveIfSet: {
          // Starting from the default makes a missing section or key equal to unset, which ends
          // the case at the check below. Past that check s is therefore not null.
          QString value = op.value;
          if (s) {
            for (const auto& kv : s->keys) {
              if (sameName(kv.first, op.key)) value = kv.second;
            }
          }
          if (value == op.value) break;
          if (!op.keep.isEmpty()) {
            if (s->keys.removeIf([&](const auto& kv) {
                  return !op.keep.contains(kv.first, Qt::CaseInsensitive);
                }) > 0)
              changed = true;
            break;
          }
          [[fallthrough]];
        }
        case SettingsChanges::Kind::Remove:
          if (doc.removeIf([&](const Section& x) { return sameName(x.name, op.section); }) > 0) {
            changed = true;
          }
          break;
      }
    }
    return changed;
  });
  return undo;
}

void SettingsStore::removeSection(const QString& section) {
  modify(path_, [&](Document& doc) {
    return doc.removeIf([&](const Section& s) { return sameName(s.name, section); }) > 0;
  });
}

std::optional<SettingPairs> SettingsStore::list(const QString& section) const {
  const Document doc = parse(path_);
  const Section* s = findSection(doc, section);
  if (!s || s->keys.isEmpty()) return std::nullopt;
  return s->keys;
}

SettingsStore settingsFor(const QString& application) {
  return SettingsStore(paths::settingsPath(application));
}

QString ReadSetting(const QString& application, const QString& section, const QString& key,
                    const QString& def) {
  return settingsFor(application).read(section, key, def);
}

void WriteSetting(const QString& application, const QString& section, const QString& key,
                  const QString& value) {
  settingsFor(application).write(section, key, value);
}

void RemoveSection(const QString& application, const QString& section) {
  settingsFor(application).removeSection(section);
}

std::optional<SettingPairs> ListSection(const QString& application, const QString& section) {
  return settingsFor(application).list(section);
}

}  // namespace qiv
