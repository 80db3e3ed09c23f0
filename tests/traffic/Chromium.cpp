#include "tests/traffic/Chromium.h"

#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace qiv::test {

QString chromiumPath() {
  QString p = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (p.isEmpty()) p = QStandardPaths::findExecutable(QStringLiteral("chromium-browser"));
  return p;
}

ProcessResult runChromium(const QString& url, const QStringList& args, const QString& workDir) {
  QTemporaryDir profile(QDir(workDir).filePath(QStringLiteral("chromium-XXXXXX")));
  QStringList all = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                     QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                     QStringLiteral("--user-data-dir=") + profile.path(),
                     // No network: a page that tried to fetch anything would fail to.
                     QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND"),
                     QStringLiteral("--proxy-server=127.0.0.1:9"),
                     QStringLiteral("--window-size=1280,1800"), QStringLiteral("--hide-scrollbars"),
                     // Runs the page's scripts to the end before the dump or the shot.
                     QStringLiteral("--virtual-time-budget=10000")};
  // Chromium's sandbox refuses to start as root.
  if (geteuid() == 0) all << QStringLiteral("--no-sandbox");
  all << args << url;
  return runProcess(chromiumPath(), all, workDir, 120000);
}

}  // namespace qiv::test
