#include "commands/progress.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "support/platform.h"
#include "support/strings.h"

namespace quorvix::commands {

namespace {

constexpr char kErase[] = "\r\033[K";

// Whether a progress line is shown, which an interrupt erases before the process
// ends (platform::WatchInterrupts): the process's, as interrupts are, and of the
// one type a signal handler may read.
volatile std::sig_atomic_t line_shown = 0;

// The phase being shown and when it began, for the rate; owned by one progress line.
struct PhaseClock {
  std::string phase;
  std::chrono::steady_clock::time_point start;
};

// The terminal's width now, read at every redraw so that a resize takes effect
// at the next one.
size_t terminalColumns() { return platform::TerminalColumns(platform::Stream::Error).value_or(80); }

}  // namespace

collect::ProgressFn TerminalProgress() {
  if (!platform::IsTerminal(platform::Stream::Error)) return nullptr;
  return [clock = std::make_shared<PhaseClock>()](const collect::Progress& p) {
    auto now = std::chrono::steady_clock::now();
    if (p.phase != clock->phase) {
      clock->phase = p.phase;
      clock->start = now;
    }
    double seconds = std::chrono::duration<double>(now - clock->start).count();
    std::string text = fmt::format("⏳ {}: {}", p.phase, p.done);
    if (p.total > 0) text += fmt::format("/{}", p.total);
    text += " commits";
    if (seconds > 0.5) text += fmt::format(" ({:.0f}/s)", static_cast<double>(p.done) / seconds);
    // One column short of the width: a line that fills the last column makes
    // some terminals wrap at once, and the next redraw would start a new line.
    const size_t columns = terminalColumns();
    std::string line = kErase;
    line += CutToWidth(text, columns > 1 ? columns - 1 : 0);
    platform::WatchInterrupts(kErase, &line_shown);
    line_shown = 1;
    std::cerr << line << std::flush;
  };
}

void ClearProgress() {
  if (line_shown != 0) {
    line_shown = 0;
    std::cerr << kErase << std::flush;
  }
  platform::UnwatchInterrupts();
}

}  // namespace quorvix::commands
