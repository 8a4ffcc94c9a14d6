#pragma once

#include <string>

#include "cli/command.h"
#include "config/config.h"

namespace quorvix::commands {

// What `push -v` tells about the configuration in use, as lines: where it came
// from (the file read, the environment, or the defaults) and the endpoint as
// requests use it, without user information. Nothing of it is made from the
// token, so the token never shows; and the proxy requests go through, when one
// applies (api::ProxyFor).
std::string DescribeConfiguration(const config::Config& cfg, const std::string& proxy);

// Where the service's web application shows the pushed data: the configured
// app URL, else the default one when the endpoint is the default; else empty
// (a test or private service has no known web application).
std::string AnalyticsURL(const config::Config& cfg);

// One warning line on standard error when a configuration file was found or
// named but could not be used: which file, and why.
void WarnAboutConfiguration(const cli::Command& cmd, const config::Config& cfg);

}  // namespace quorvix::commands
