#pragma once

// Whether the output goes to a terminal, and whether it should be coloured.

#include <optional>
#include <string>

namespace quorvix::commands {

// Whether standard output is a terminal (a console on Windows), not a pipe or a file.
bool StandardOutputIsTerminal();

// Colour for a terminal that is not TERM=dumb; NO_COLOR (https://no-color.org)
// turns it off and CLICOLOR_FORCE (not "0") on, whatever the output is. Each
// value is a variable's, absent when it is unset or empty. NO_COLOR wins: it is
// the user's word against colour, however the output is.
bool ColorWanted(bool terminal, const std::optional<std::string>& term, const std::optional<std::string>& no_color,
                 const std::optional<std::string>& clicolor_force);

}  // namespace quorvix::commands
