/*
 * Sets bill texts on pages by a grid of equal cells, on a given device or into an A4 landscape
 * PDF. Each bill is split into lines with tabs expanded, each line is wrapped to the cells that
 * fit, and each part is drawn in pieces placed by cell number. One font size, found from the
 * widest line of all the bills, serves the whole document. The same cell count per character must
 * be used for measuring, wrapping and drawing, or columns would shift.
 */
#include "mail/BillPage.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>

namespace qiv {

namespace {

constexpr int kTabStop = 8;
constexpr qreal kLargest = 10;  // points
constexpr qreal kSmallest = 6;

// Pieces of a line that take the same cells per character, each with its
// first cell.
struct Piece {
  int cell;
  QString text;
};

// Blanks are not drawn but only advance the cell, and they end a piece. A change of width ends one
// too, so a glyph that is not exactly as wide as its cells can shift only the rest of its own
// piece. "ab 中c" gives "ab" at cell 0, "中" at 3 and "c" at 5.
QList<Piece> pieces(const QString& line) {
  QList<Piece> out;
  int cell = 0;
  int lastWidth = 0;
  for (char32_t c : line.toUcs4()) {
    const int w = BillPage::cells(c);
    if (c == U' ') {
      ++cell;
      lastWidth = 0;
      continue;
    }
    if (out.isEmpty() || w != lastWidth) out.append({cell, QString()});
    out.last().text += QString::fromUcs4(&c, 1);
    cell += w;
    lastWidth = w;
  }
  return out;
}

// Expects tabs already expanded by lines(), since a tab would count as one cell.
int lineCells(const QString& line) {
  int n = 0;
  for (char32_t c : line.toUcs4()) n += BillPage::cells(c);
  return n;
}

// The line cut into parts of at most width cells.
QStringList wrapped(const QString& line, int width) {
  QStringList parts;
  QString part;
  int used = 0;
  for (char32_t c : line.toUcs4()) {
    const int w = BillPage::cells(c);
    // A wide character is not split: at width 5, "中中中" breaks after 4 cells. The test for an empty
    // part lets a character wider than the whole width stand alone instead of adding an empty part
    // before it.
    if (used + w > width && !part.isEmpty()) {
      parts << part;
      part.clear();
      used = 0;
    }
    part += QString::fromUcs4(&c, 1);
    used += w;
  }
  // Added even when empty, so that a blank line still takes its height on the page.
  parts << part;
  return parts;
}

}  // namespace

QFont BillPage::font() {
  // Looked up once per process; the first family in the list that is installed wins.
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const char* f : {"Noto Sans Mono CJK SC", "Noto Sans Mono CJK TC", "Noto Sans Mono CJK JP",
                          "WenQuanYi Zen Hei Mono", "Sarasa Mono SC"}) {
      if (installed.contains(QLatin1String(f))) return QString::fromLatin1(f);
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  }();
  QFont f(family);
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setKerning(false);
  return f;
}

int BillPage::cells(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                    (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

QStringList BillPage::lines(const QString& text) {
  QString t = text;
  // CR LF must go first, or the next replacement would turn each one into two line ends.
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList out;
  for (const QString& line : t.split(QLatin1Char('\n'))) {
    QString expanded;
    int cell = 0;
    for (char32_t c : line.toUcs4()) {
      if (c == U'\t') {
        // From cell 3 the next stop is 8, and from 8 it is 16. Cells are counted, not characters,
        // so a tab after one wide character gives 6 blanks.
        const int next = (cell / kTabStop + 1) * kTabStop;
        expanded += QString(next - cell, QLatin1Char(' '));
        cell = next;
      } else {
        expanded += QString::fromUcs4(&c, 1);
        cell += cells(c);
      }
    }
    out << expanded;
  }
  return out;
}

bool BillPage::paint(QPagedPaintDevice& device, const QStringList& bills) {
  QPainter painter;
  if (!painter.begin(&device)) return false;
  const QRectF page = device.pageLayout().paintRectPixels(device.logicalDpiX());
  const QRectF area(0, 0, page.width(), page.height());

  // As large as lets the widest line of all fit, within readable sizes.
  int widest = 1;
  for (const QString& bill : bills) {
    for (const QString& line : lines(bill)) widest = std::max(widest, lineCells(line));
  }
  QFont f = font();
  f.setPointSizeF(kLargest);
  qreal cell = QFontMetricsF(f, &device).horizontalAdvance(QLatin1Char('0'));
  // If the widest line needs 1.25 times the width at 10 points, the size becomes 8. At twice the
  // width 5 would be needed, so 6 is used and the line is wrapped.
  if (cell * widest > area.width()) {
    f.setPointSizeF(std::max(kSmallest, kLargest * area.width() / (cell * widest)));
    // Measured again at the new size, because wrapping and drawing both use this width.
    cell = QFontMetricsF(f, &device).horizontalAdvance(QLatin1Char('0'));
  }
  painter.setFont(f);
  const QFontMetricsF fm(f, &device);
  const qreal step = fm.lineSpacing();
  const int perLine = std::max(1, int(area.width() / cell));

  bool first = true;
  for (const QString& bill : bills) {
    // The device already has its first page when painting begins, so a new one is asked for only
    // between bills.
    if (!first) device.newPage();
    first = false;
    qreal y = fm.ascent();
    for (const QString& line : lines(bill)) {
      for (const QString& part : wrapped(line, perLine)) {
        // y is the baseline, so the descent below it must fit too.
        if (y + fm.descent() > area.height()) {
          device.newPage();
          y = fm.ascent();
        }
        for (const Piece& p : pieces(part)) painter.drawText(QPointF(p.cell * cell, y), p.text);
        y += step;
      }
    }
  }
  return painter.end();
}

bool BillPage::writePdf(const QString& path, const QStringList& bills, const QString& title,
                        QString* error) {
  // Made in memory and written in one go: a failure leaves an older file
  // of that name as it was.
  QByteArray bytes;
  {
    // This block ends the writer before the buffer it writes to, and both before bytes is saved.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setTitle(title);
    pdf.setCreator(QStringLiteral("qiv"));
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                  QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
    if (!paint(pdf, bills)) {
      if (error) *error = QStringLiteral("PDF 无法生成");
      return false;
    }
  }
  QSaveFile f(path);
  // The target is replaced only by commit(), reached after a complete write; otherwise the
  // temporary file is discarded.
  if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit()) return true;
  if (error) *error = f.errorString();
  return false;
}

}  // namespace qiv
