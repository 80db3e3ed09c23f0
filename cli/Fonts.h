#pragma once

namespace qiv::cli {

// True for a command line whose command sets text in fonts (a PDF), which
// takes a GUI application; it runs on the offscreen platform, so qivctl still
// needs no display.
bool needsFonts(int argc, char** argv);

}  // namespace qiv::cli
