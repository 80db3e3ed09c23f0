#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QPagedPaintDevice;

namespace qiv {

// The bill on paper: every bill text starts on a new page, its lines set in
// a fixed-pitch font with Chinese glyphs, each character in its own cells
// (two for a wide one, tab stops every eight), so the text keeps the layout
// it has on a terminal. A line wider than the page goes on in the next line,
// so nothing is cut off.
class BillPage {
 public:
  // The font the page is set in: a fixed-pitch CJK family when one is
  // installed (fonts-noto-cjk), otherwise the system's fixed font.
  static QFont font();

  // The cells a character takes: 2 for East Asian wide ones, 1 otherwise.
  static int cells(char32_t c);
  // A text's lines (CR LF, LF and a lone CR all end one) with the tabs
  // turned into blanks up to the next stop.
  static QStringList lines(const QString& text);

  // Paints the bills on device; false when the device cannot be painted on.
  static bool paint(QPagedPaintDevice& device, const QStringList& bills);

  // Writes the bills as a PDF file, whole or not at all. False, with why in
  // error, when it cannot be written.
  static bool writePdf(const QString& path, const QStringList& bills, const QString& title,
                       QString* error);
};

}  // namespace qiv
