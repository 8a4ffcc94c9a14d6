#include "commands/progress_line.h"

#include <chrono>
#include <cmath>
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

std::string ProgressText(std::string_view phase, uint64_t done, uint64_t total, std::optional<uint64_t> per_second,
                         size_t columns) {
  std::string head = fmt::format("⏳ {}", phase);
  std::string count = fmt::format(": {}", done);
  if (total > 0) count += fmt::format("/{}", total);
  count += " commits";
  const std::string rate = per_second ? fmt::format(" ({}/s)", *per_second) : std::string();
  // Whole fields go, the last first: a cut number would read as another number.
  for (const std::string& text : {head + count + rate, head + count}) {
    if (DisplayWidth(text) <= columns) return text;
  }
  return std::string(CutToWidth(head, columns));
}

collect::ProgressFn TerminalProgress() {
  if (!platform::IsTerminal(platform::Stream::Error)) return nullptr;
  return [clock = std::make_shared<PhaseClock>()](const collect::Progress& p) {
    auto now = std::chrono::steady_clock::now();
    if (p.phase != clock->phase) {
      clock->phase = p.phase;
      clock->start = now;
    }
    double seconds = std::chrono::duration<double>(now - clock->start).count();
    std::optional<uint64_t> per_second;
    if (seconds > 0.5) per_second = std::llround(static_cast<double>(p.done) / seconds);
    // One column short of the width: a line that fills the last column makes
    // some terminals wrap at once, and the next redraw would start a new line.
    const size_t columns = terminalColumns();
    std::string line = kErase;
    line += ProgressText(p.phase, p.done, p.total, per_second, columns > 1 ? columns - 1 : 0);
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
