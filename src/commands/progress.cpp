#include "commands/progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "support/strings.h"

namespace quorvix::commands {

namespace {

constexpr char kErase[] = "\r\033[K";
constexpr int kSignals[] = {SIGINT, SIGTERM};

// Signal dispositions belong to the process, and a signal handler reaches only
// static storage: this state is the process's, not a progress line's.
// Read by the signal handler, hence a plain flag of the one type it may read.
volatile sig_atomic_t line_shown = 0;
bool handlers_installed = false;
struct sigaction saved_actions[std::size(kSignals)];

// The phase being shown and when it began, for the rate; owned by one progress line.
struct PhaseClock {
  std::string phase;
  std::chrono::steady_clock::time_point start;
};

// Leaves no half progress line behind the shell's prompt, then ends the process
// as the signal would have: with the default action, so the status is the usual one.
// Only async-signal-safe calls.
extern "C" void eraseAndReraise(int sig) {
  if (line_shown != 0) {
    ssize_t written = write(STDERR_FILENO, kErase, sizeof kErase - 1);
    static_cast<void>(written);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, nullptr);
  raise(sig);  // delivered when the handler returns and unblocks it
}

void installHandlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = eraseAndReraise;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], nullptr, &saved_actions[i]);
    // A signal the parent told us to ignore (a background job) stays ignored.
    if (saved_actions[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &action, nullptr);
  }
}

void restoreHandlers() {
  if (!handlers_installed) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_actions[i], nullptr);
  handlers_installed = false;
}

// The terminal's width now, read at every redraw so that a resize takes effect
// at the next one.
size_t terminalColumns() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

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
  if (isatty(STDERR_FILENO) == 0) return nullptr;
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
    installHandlers();
    line_shown = 1;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  };
}

void ClearProgress() {
  if (line_shown == 0) {
    restoreHandlers();
    return;
  }
  line_shown = 0;
  std::fputs(kErase, stderr);
  std::fflush(stderr);
  restoreHandlers();
}

}  // namespace quorvix::commands
