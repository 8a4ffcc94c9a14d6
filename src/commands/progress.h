#pragma once

#include "collect/progress.h"

namespace quorvix::commands {

// A single transient progress line on standard error, shown only when standard
// error is a terminal; standard output, pipes and CI logs never see it.
collect::ProgressFn TerminalProgress();

// Erases the progress line, if one is shown, before the next line of output.
void ClearProgress();

}  // namespace quorvix::commands
