#include <ostream>
#include <string_view>

#include "commands/handlers.h"

namespace quorvix::commands {
namespace {

constexpr std::string_view kAccent = "\033[38;2;9;219;154m";
constexpr std::string_view kDim = "\033[2m";
constexpr std::string_view kCyan = "\033[36m";
constexpr std::string_view kReset = "\033[0m";

void printBanner(std::ostream& out) {
  out << kAccent << "\n"
      << "   ██████╗ ██╗   ██╗ ██████╗ ██████╗ ██╗   ██╗██╗██╗  ██╗\n"
         "  ██╔═══██╗██║   ██║██╔═══██╗██╔══██╗██║   ██║██║╚██╗██╔╝\n"
         "  ██║   ██║██║   ██║██║   ██║██████╔╝██║   ██║██║ ╚███╔╝\n"
         "  ██║██╗██║██║   ██║██║   ██║██╔══██╗╚██╗ ██╔╝██║ ██╔██╗\n"
         "  ╚██████╔╝╚██████╔╝╚██████╔╝██║  ██║ ╚████╔╝ ██║██╔╝ ██╗\n"
         "   ╚═══██╗  ╚═════╝  ╚═════╝ ╚═╝  ╚═╝  ╚═══╝  ╚═╝╚═╝  ╚═╝\n"
      << kReset << kDim << "                 ✦ Illuminate Your Git History ✦" << kReset << "\n";
}

void printCommand(std::ostream& out, std::string_view padded_name, std::string_view text) {
  out << kAccent << "    " << padded_name << kReset << text << "\n";
}

}  // namespace

void RunRoot(cli::Command& cmd, const std::vector<std::string>&) {
  std::ostream& out = Out(cmd);
  printBanner(out);
  out << "\n";
  out << kDim << "  Usage:" << kReset << " quorvix " << kCyan << "<command>" << kReset << " [flags]\n";
  out << "\n";
  out << kDim << "  Commands:" << kReset << "\n";
  // The overview has its own wording for push, shorter than the command's description.
  printCommand(out, "init    ", "Initialize repository for Quorvix tracking");
  printCommand(out, "scan    ", "Scan repository and show summary");
  printCommand(out, "push    ", "Push repository data to Quorvix Cloud");
  printCommand(out, "status  ", "Check repository sync status");
  out << "\n";
  out << kDim << "  Run" << kReset << " quorvix <command> --help " << kDim << "for more information" << kReset << "\n";
  out << "\n";
}

}  // namespace quorvix::commands
