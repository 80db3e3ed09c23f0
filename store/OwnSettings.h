#pragma once

#include <QStringList>

namespace qiv {

// The keys of the settings section "system" that the operator sets for the
// program itself rather than loads from the configuration file: the mail
// transport, the bill mode, the log store and the connections that read it. The initialisation
// keeps them (unless the configuration file names them), while it empties the rest of the section,
// the title and the bill heading's values.
const QStringList& ownSystemKeys();

}  // namespace qiv
