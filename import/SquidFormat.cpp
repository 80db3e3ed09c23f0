/*
 * Turns a Squid logformat definition into a list of elements (blank run, literal text, field
 * value) and uses that list to cut log lines into field texts. compile() builds the list and
 * records per field whether it is present, encoded or quoted; split() then walks the list and the
 * line side by side, once and without backtracking. That works because compile() refuses two
 * values with nothing between them, so the end of a value can be told from the element after it.
 */
#include "import/SquidFormat.h"

#include <cstring>

namespace qiv {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

struct Code {
  const char* text;
  SquidFormat::Field field;
};

// Longer codes first, so that ">Hs" is not read as ">a"-like prefixes.
const Code kCodes[] = {
    {">Hs", SquidFormat::HttpStatus}, {">st", SquidFormat::RequestSize},
    {"<st", SquidFormat::ReplySize},  {">a", SquidFormat::ClientAddr},
    {"<a", SquidFormat::ServerAddr},  {"ts", SquidFormat::Seconds},
    {"tu", SquidFormat::Millis},      {"tr", SquidFormat::Elapsed},
    {"Ss", SquidFormat::Status},      {"Hs", SquidFormat::HttpStatus},
    {"rm", SquidFormat::Method},      {"ru", SquidFormat::Url},
    {"un", SquidFormat::User},        {"Sh", SquidFormat::Hierarchy},
    {"mt", SquidFormat::MimeType},
};

}  // namespace

SquidFormat SquidFormat::native() {
  SquidFormat f;
  QString error;
  compile(QStringLiteral("%ts.%03tu %6tr %>a %Ss/%03>Hs %<st %rm %ru %[un %Sh/%<a %mt"), &f,
          &error);
  return f;
}

// *out is assigned only after all checks have passed, so a failed compile leaves the caller's
// format as it was.
bool SquidFormat::compile(const QString& definition, SquidFormat* out, QString* error) {
  SquidFormat f;
  QByteArray format = definition.trimmed().toUtf8();
  if (format.startsWith("logformat ")) {
    // "logformat NAME FORMAT" as squid.conf writes it.
    QByteArray rest = format.mid(10).trimmed();
    // "logformat qiv %ts %tr" leaves "qiv %ts %tr" here, the blank is at 3 and the format becomes
    // "%ts %tr". With a name alone the format is empty and fails below for lack of %ts.
    const int blank = int(rest.indexOf(' '));
    format = blank < 0 ? QByteArray() : rest.mid(blank + 1).trimmed();
  }
  const char* p = format.constData();
  const char* const end = p + format.size();
  auto fail = [&](const QString& why) {
    *error = why;
    return false;
  };
  while (p < end) {
    if (isSpace(*p)) {
      while (p < end && isSpace(*p)) ++p;
      f.elements_.push_back({Element::Space, {}, Seconds});
      continue;
    }
    if (*p != '%' || (p + 1 < end && p[1] == '%')) {
      const char c = *p;
      p += (c == '%') ? 2 : 1;
      // Neighbouring characters join into one literal, whose first character split() takes as the
      // end of the value before it.
      if (!f.elements_.empty() && f.elements_.back().kind == Element::Literal) {
        f.elements_.back().literal += c;
      } else {
        f.elements_.push_back({Element::Literal, std::string(1, c), Seconds});
      }
      continue;
    }
    const char* start = p++;
    bool encoded = false;
    bool quoted = false;
    // The flags ' / and - are accepted but leave no trace in the compiled format.
    while (p < end && std::strchr("\"[#'/-", *p)) {
      encoded = encoded || *p == '[' || *p == '#';
      quoted = quoted || *p == '"';
      ++p;
    }
    while (p < end && ((*p >= '0' && *p <= '9') || *p == '.')) ++p;
    if (p < end && *p == '{') {
      while (p < end && *p != '}') ++p;
      if (p < end) ++p;
    }
    const Code* code = nullptr;
    for (const Code& c : kCodes) {
      const size_t n = std::strlen(c.text);
      if (size_t(end - p) >= n && std::memcmp(p, c.text, n) == 0) {
        code = &c;
        p += n;
        break;
      }
    }
    if (!code) {
      const char* stop = p;
      while (stop < end && !isSpace(*stop)) ++stop;
      return fail(QStringLiteral("unsupported format code %1")
                      .arg(QString::fromUtf8(start, int(stop - start))));
    }
    // For "%ts%tu" split() could not tell where the seconds end.
    if (!f.elements_.empty() && f.elements_.back().kind == Element::Value) {
      return fail(QStringLiteral("format codes must be separated by a character: %1")
                      .arg(QString::fromUtf8(start, int(p - start))));
    }
    // Values has one slot per field, so a second value would overwrite the first. The test is by
    // field: %>Hs and %Hs together count as a repeat.
    if (f.present_[code->field]) {
      return fail(
          QStringLiteral("format code %%1 appears twice").arg(QString::fromUtf8(code->text)));
    }
    f.elements_.push_back({Element::Value, {}, code->field});
    f.present_[code->field] = true;
    f.encoded_[code->field] = encoded;
    f.quoted_[code->field] = quoted;
  }
  // Without these a line gives no row of the log table.
  const Code required[] = {
      {"ts", Seconds}, {"tr", Elapsed}, {"<st", ReplySize}, {"<a", ServerAddr}};
  for (const Code& r : required) {
    if (!f.present_[r.field]) {
      return fail(QStringLiteral("the format lacks %%1").arg(QString::fromUtf8(r.text)));
    }
  }
  *out = std::move(f);
  return true;
}

// On false, the fields before the mismatch are already set in *values.
bool SquidFormat::split(std::string_view line, Values* values) const {
  size_t pos = 0;
  const size_t n = line.size();
  // A first value padded to a width, such as %6tr, starts the line with blanks.
  if (!elements_.empty() && elements_.front().kind == Element::Value) {
    while (pos < n && isSpace(line[pos])) ++pos;
  }
  for (size_t i = 0; i < elements_.size(); ++i) {
    const Element& e = elements_[i];
    switch (e.kind) {
      case Element::Space:
        if (pos >= n || !isSpace(line[pos])) return false;
        while (pos < n && isSpace(line[pos])) ++pos;
        break;
      case Element::Literal:
        // pos never passes n, as substr() requires: the loops stop at n, and a literal is skipped
        // only after it matched in full.
        if (line.substr(pos, e.literal.size()) != e.literal) return false;
        pos += e.literal.size();
        break;
      case Element::Value: {
        // A field runs to the next separator of the format; Squid never writes
        // a blank inside one.
        const char stop = (i + 1 < elements_.size() && elements_[i + 1].kind == Element::Literal)
                              ? elements_[i + 1].literal[0]
                              : ' ';
        // For %Ss/%03>Hs and "TCP_MISS/200" the stop is '/', which gives "TCP_MISS"; the literal
        // then consumes the slash and the next value is "200". A value may come out empty, which
        // is no mismatch here.
        const size_t from = pos;
        while (pos < n && line[pos] != stop && !isSpace(line[pos])) ++pos;
        (*values)[e.field] = line.substr(from, pos - from);
        break;
      }
    }
  }
  return true;
}

}  // namespace qiv
