#include "commands/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace quorvix::commands {

namespace {

bool shown = false;
std::string current_phase;
std::chrono::steady_clock::time_point phase_start;

}  // namespace

collect::ProgressFn TerminalProgress() {
  if (isatty(STDERR_FILENO) == 0) return nullptr;
  return [](const collect::Progress& p) {
    auto now = std::chrono::steady_clock::now();
    if (p.phase != current_phase) {
      current_phase = p.phase;
      phase_start = now;
    }
    double seconds = std::chrono::duration<double>(now - phase_start).count();
    std::string line = fmt::format("\r\033[K⏳ {}: {}", p.phase, p.done);
    if (p.total > 0) line += fmt::format("/{}", p.total);
    line += " commits";
    if (seconds > 0.5) line += fmt::format(" ({:.0f}/s)", static_cast<double>(p.done) / seconds);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown = true;
  };
}

void ClearProgress() {
  if (!shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown = false;
}

}  // namespace quorvix::commands
