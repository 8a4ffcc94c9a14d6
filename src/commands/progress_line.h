#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collect/progress.h"

namespace quorvix::commands {

// The progress line's text, "⏳ <phase>: <done>[/<total>] commits[ (<rate>/s)]",
// within `columns` columns: the rate and then the count are left out whole when
// the line is too wide, and only the phase itself is ever cut.
std::string ProgressText(std::string_view phase, uint64_t done, uint64_t total, std::optional<uint64_t> per_second,
                         size_t columns);

// A single transient progress line on standard error, shown only when standard
// error is a terminal; standard output, pipes and CI logs never see it. The line
// is cut to the terminal's width, and while it is shown an interrupt (Ctrl-C,
// SIGTERM; on Windows the console's Ctrl-C, Ctrl-Break and close) erases it
// before it ends the process.
collect::ProgressFn TerminalProgress();

// Erases the progress line, if one is shown, before the next line of output,
// and gives the interrupts back their earlier handling.
void ClearProgress();

}  // namespace quorvix::commands
