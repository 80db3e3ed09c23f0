#pragma once

#include <QString>

namespace qiv {

// The bill heading: the template with every %KEY% replaced by its setting.
// "sdate" and "edate" (any letter case) are the saved billing period; any other
// key is a setting of the section "system", where a value of exactly "\t"
// stands for four spaces and exactly "\n" for a carriage return. A key with no
// setting gives "没找着". An opening "%" without a closing one is kept as text,
// with the rest of the template. Reads the settings store, changes nothing.
QString ExpandFmt(const QString& tmpl);

}  // namespace qiv
