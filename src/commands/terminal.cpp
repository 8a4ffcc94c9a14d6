/*
 * Asks the platform whether standard output is a terminal, and weighs that answer against three
 * optional values to decide on colour.
 */
#include "commands/terminal.h"

#ifdef _WIN32
#include <io.h>

#include <cstdio>
#else
#include <unistd.h>
#endif

namespace quorvix::commands {

bool StandardOutputIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

bool ColorWanted(bool terminal, const std::optional<std::string>& term, const std::optional<std::string>& no_color,
                 const std::optional<std::string>& clicolor_force) {
  if (no_color) return false;
  if (clicolor_force && *clicolor_force != "0") return true;
  // An absent term differs from "dumb", so it leaves colour on.
  return terminal && term != "dumb";
}

}  // namespace quorvix::commands
