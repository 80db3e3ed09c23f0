#pragma once

#include <QString>

#include "gui/ui/DataSource.h"

namespace qiv::editors {

// After a user's row was renamed: when the address table still lists the
// old name, asks whether to carry the new name there (so the member keeps
// getting the bill) and does so on Yes. databasePath: empty for the data
// folder's file.
void offerToCarryRename(const QString& databasePath, const DataSource::RowValues& before,
                        const DataSource::RowValues& after);

}  // namespace qiv::editors
