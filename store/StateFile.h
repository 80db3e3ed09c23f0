#pragma once

#include <QString>

namespace qiv {

// Why a file of the state folder (the mail log, the record of sent bills)
// cannot be appended to, or an empty text when it can: a missing file must
// be one the folder lets us make; a present one must be a plain file of our
// own that we may write. A symbolic link is never accepted, since the
// writers never follow one. Nothing is created or changed.
QString stateFileProblem(const QString& path);

}  // namespace qiv
