/*
 * Prints the screen of the bare program: banner, usage line, command list and a hint about help,
 * all to the command's output stream. One palette is picked from the settings and handed to the
 * helpers, so the same code writes coloured and plain text.
 */
#include <ostream>
#include <string_view>

#include "commands/handlers.h"

namespace quorvix::commands {
namespace {

// Initialised by position below, so the order of the fields matters.
struct Palette {
  std::string_view accent, dim, cyan, reset;
};

// The accent is a 24-bit foreground colour (red 9, green 219, blue 154). The reset ends every
// attribute, not just the last one set.
constexpr Palette kColors{"\033[38;2;9;219;154m", "\033[2m", "\033[36m", "\033[0m"};
constexpr Palette kNoColors{"", "", "", ""};

void printBanner(std::ostream& out, const Palette& c) {
  out << c.accent << "\n"
      << "   ██████╗ ██╗   ██╗ ██████╗ ██████╗ ██╗   ██╗██╗██╗  ██╗\n"
         "  ██╔═══██╗██║   ██║██╔═══██╗██╔══██╗██║   ██║██║╚██╗██╔╝\n"
         "  ██║   ██║██║   ██║██║   ██║██████╔╝██║   ██║██║ ╚███╔╝\n"
         "  ██║██╗██║██║   ██║██║   ██║██╔══██╗╚██╗ ██╔╝██║ ██╔██╗\n"
         "  ╚██████╔╝╚██████╔╝╚██████╔╝██║  ██║ ╚████╔╝ ██║██╔╝ ██╗\n"
         "   ╚═══██╗  ╚═════╝  ╚═════╝ ╚═╝  ╚═╝  ╚═══╝  ╚═╝╚═╝  ╚═╝\n"
      << c.reset << c.dim << "                 ✦ Illuminate Your Git History ✦" << c.reset << "\n";
}

// The caller pads the name: 4 spaces and 8 characters of name put each description at the 13th
// column.
void printCommand(std::ostream& out, const Palette& c, std::string_view padded_name, std::string_view text) {
  out << c.accent << "    " << padded_name << c.reset << text << "\n";
}

}  // namespace

// Without NO_COLOR, colour is written whether or not the output is a terminal.
void RunRoot(cli::Command& cmd, const Settings& settings) {
  const Palette& c = settings.color ? kColors : kNoColors;
  std::ostream& out = Out(cmd);
  printBanner(out, c);
  out << "\n";
  out << c.dim << "  Usage:" << c.reset << " quorvix " << c.cyan << "<command>" << c.reset << " [flags]\n";
  out << "\n";
  out << c.dim << "  Commands:" << c.reset << "\n";
  // The overview has its own wording for push, shorter than the command's description.
  printCommand(out, c, "init    ", "Initialize repository for Quorvix tracking");
  printCommand(out, c, "scan    ", "Scan repository and show summary");
  printCommand(out, c, "push    ", "Push repository data to Quorvix Cloud");
  printCommand(out, c, "status  ", "Check repository sync status");
  out << "\n";
  out << c.dim << "  Run" << c.reset << " quorvix <command> --help " << c.dim << "for more information" << c.reset
      << "\n";
  out << "\n";
}

}  // namespace quorvix::commands
