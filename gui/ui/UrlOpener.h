#pragma once

class QUrl;

namespace qiv::ui {

// Opens a page in the desktop's browser. A window takes one handed in, so
// that a test can note the page in place of a browser.
class UrlOpener {
 public:
  UrlOpener() = default;
  UrlOpener(const UrlOpener&) = delete;
  UrlOpener& operator=(const UrlOpener&) = delete;
  virtual ~UrlOpener() = default;

  // False when the desktop has nothing that opens it.
  virtual bool open(const QUrl& url) = 0;
};

// The desktop's own browser, through QDesktopServices.
class DesktopUrlOpener final : public UrlOpener {
 public:
  bool open(const QUrl& url) override;
};

}  // namespace qiv::ui
