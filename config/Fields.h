#pragma once

#include <QString>

#include "store/Prompter.h"

namespace qiv {

// Field number index (from 1) of a comma-separated value, exactly as it stands
// between the commas; empty past the last field. An index below 1 is a defect
// of the caller: it is reported and field 1 is returned.
QString GetField(const QString& value, int index, Prompter& prompter);

// How many fields a comma-separated value has: its commas plus one.
int fieldCount(const QString& value);

}  // namespace qiv
