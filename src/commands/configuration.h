#pragma once

#include <string>

#include "config/config.h"

namespace quorvix::commands {

// What `push -v` tells about the configuration in use, as lines: where it came
// from (the file read, the environment, or the defaults) and the endpoint. The
// token is never part of it.
std::string DescribeConfiguration(const config::Config& cfg);

}  // namespace quorvix::commands
