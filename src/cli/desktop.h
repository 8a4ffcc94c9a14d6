#pragma once

#include <iosfwd>

namespace cli {

// A console program started from the Windows desktop (its parent is
// explorer.exe) would flash a window and vanish; it tells the user to start it
// from a console instead, waits 5 seconds so that can be read, and ends the
// process with status 1. Does nothing elsewhere.
void CheckDesktopStart(std::ostream& err);

}  // namespace cli
