#pragma once

#include "collect/progress.h"

namespace quorvix::commands {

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
