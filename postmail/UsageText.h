#pragma once

#include <QString>

namespace qiv {

// The mail sender's banner, option summary and usage example, lines separated
// by CR LF: what `postmail -h` prints and the About window shows.
QString postmailUsageText();

}  // namespace qiv
