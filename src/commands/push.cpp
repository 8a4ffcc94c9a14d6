#include "commands/handlers.h"

namespace quorvix::commands {

Status RunPush(cli::Command&, const std::vector<std::string>&) { return Fail("not implemented yet"); }

}  // namespace quorvix::commands
