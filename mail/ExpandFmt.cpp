/*
 * Expands the %KEY% placeholders of a bill heading in two passes over the same template. All
 * values are first read into one Values object; the first pass only adds up UTF-8 sizes and throws
 * when the limit is passed, and the second builds the text. Both passes use the same scanner and
 * values, so the size checked is the size built. Dates set by showPeriodAs are kept for the
 * process and take the place of the stored ones.
 */
#include "mail/ExpandFmt.h"

#include <QHash>

namespace qiv {

namespace {

const QString kApp = QStringLiteral("qiv");
const QString kNotFound = QStringLiteral("没找着");

QString& shownFirst() {
  static QString day;
  return day;
}

QString& shownLast() {
  static QString day;
  return day;
}

// The values placeholders can name, read from the store once per expansion
// (a template may name thousands of them), with their UTF-8 sizes.
class Values {
 public:
  explicit Values(const QHash<QString, QString>& extra) {
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
      extra_.insert(it.key().toCaseFolded(), entry(it.value()));
    }
    for (const auto& kv : ListSection(kApp, QStringLiteral("system")).value_or(SettingPairs{})) {
      QString v = kv.second;
      // Only a whole value of backslash and letter is translated; values from extra are taken as
      // they are.
      if (v == QLatin1String("\\t")) v = QStringLiteral("    ");
      if (v == QLatin1String("\\n")) v = QStringLiteral("\r");
      system_.insert(kv.first.toCaseFolded(), entry(v));
    }
    sdate_ = entry(!shownFirst().isEmpty() ? shownFirst()
                                           : ReadSetting(kApp, QStringLiteral("startup"),
                                                         QStringLiteral("date"), kNotFound));
    edate_ = entry(!shownLast().isEmpty() ? shownLast()
                                          : ReadSetting(kApp, QStringLiteral("end"),
                                                        QStringLiteral("date"), kNotFound));
    notFound_ = entry(kNotFound);
  }

  struct Entry {
    QString text;
    qsizetype bytes;
  };

  // An extra key named sdate overrides the period, while a system setting of that name is not
  // reached. "%%" is no escape for a percent sign: it looks up an empty key.
  const Entry& value(QStringView key) const {
    if (!extra_.isEmpty()) {
      const auto e = extra_.constFind(key.toString().toCaseFolded());
      if (e != extra_.cend()) return *e;
    }
    const QString lower = key.toString().toLower();
    if (lower == QLatin1String("sdate")) return sdate_;
    if (lower == QLatin1String("edate")) return edate_;
    const auto it = system_.constFind(key.toString().toCaseFolded());
    return it == system_.cend() ? notFound_ : *it;
  }

 private:
  static Entry entry(const QString& v) { return {v, v.toUtf8().size()}; }
  QHash<QString, Entry> system_;
  QHash<QString, Entry> extra_;
  Entry sdate_, edate_, notFound_;
};

// Calls piece(text) for each literal run and value(key) for each placeholder.
template <typename Piece, typename Value>
void scan(QStringView tmpl, Piece&& piece, Value&& value) {
  qsizetype pos = 0;
  for (;;) {
    // "a%K%b" gives the text "a", the key "K" and the text "b". In "50% off" no closing sign is
    // found, so the whole rest from pos is one literal.
    const qsizetype open = tmpl.indexOf(u'%', pos);
    const qsizetype close = open < 0 ? -1 : tmpl.indexOf(u'%', open + 1);
    if (close < 0) {
      piece(tmpl.mid(pos));
      return;
    }
    piece(tmpl.mid(pos, open - pos));
    value(tmpl.mid(open + 1, close - open - 1));
    pos = close + 1;
  }
}

// Gives the size without building a converted copy. A surrogate pair is one character of 4 bytes,
// so both its units are consumed; a lone surrogate counts 3.
qsizetype utf8Size(QStringView s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (QChar::isHighSurrogate(c) && i + 1 < s.size() &&
               QChar::isLowSurrogate(s[i + 1].unicode())) {
      n += 4;
      ++i;
    } else {
      n += 3;
    }
  }
  return n;
}

}  // namespace

// Each date is tested for emptiness on its own, when an expansion starts.
void showPeriodAs(const QString& firstDay, const QString& lastDay) {
  shownFirst() = firstDay;
  shownLast() = lastDay;
}

QString ExpandFmt(const QString& tmpl, const QString& setting,
                  const QHash<QString, QString>& extra) {
  const Values values(extra);
  // Measure first: a template of a few kilobytes can name gigabytes.
  qsizetype size = 0;
  bool over = false;
  QString crossing;  // the placeholder that passed the limit, if one did
  const auto add = [&](qsizetype bytes, QStringView where) {
    // Once over, nothing more is added, so the sum goes past the limit by one addend at most and
    // crossing keeps the first placeholder to blame. It stays empty when literal text passed the
    // limit. Exactly 1 MiB is still allowed.
    if (over) return;
    size += bytes;
    over = size > kHeadingLimit;
    if (over) crossing = where.toString();
  };
  scan(
      tmpl, [&](QStringView text) { add(utf8Size(text), {}); },
      [&](QStringView key) { add(values.value(key).bytes, key); });
  if (over) {
    const QString at = crossing.isEmpty()
                           ? QString()
                           : QStringLiteral("（展开到 %%1% 时）").arg(crossing.left(40));
    // Both texts go in by one arg call: a key "2" puts "%2%" into the second, which a further call
    // would take for a place to fill.
    throw HeadingTooLong(
        QStringLiteral(
            "账单抬头（设置 system 段的 %1）展开后超过 1 MiB%2，账单未生成：请在“修改输出格式”"
            "中缩短它或它引用的值")
            .arg(setting, at));
  }
  QString result;
  result.reserve(tmpl.size());
  // Inserted values are not scanned again, so placeholders inside them stay as text in this
  // result.
  scan(
      tmpl, [&](QStringView text) { result += text; },
      [&](QStringView key) { result += values.value(key).text; });
  return result;
}

}  // namespace qiv
