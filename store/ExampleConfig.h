#pragma once

#include <QByteArray>

namespace qiv {

// The bytes of examples/default.ini (code page 936), built into the program
// so that a new data folder gets a configuration to start from.
QByteArray exampleConfig();

}  // namespace qiv
