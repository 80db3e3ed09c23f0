#pragma once

#include <QString>
#include <QStringList>

#include "tests/support/ProcessRun.h"

namespace qiv::test {

// Headless Chromium on a page, with a new empty profile, no network (every
// host name unknown, any proxy use refused) and nothing running in the
// background. Empty path when Chromium is not installed.
QString chromiumPath();
ProcessResult runChromium(const QString& url, const QStringList& args, const QString& workDir);

}  // namespace qiv::test
