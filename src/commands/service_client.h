#pragma once

// The push command's connection to the service, set up from the run's settings.

#include <memory>
#include <string>

#include "api/client.h"
#include "api/transport.h"
#include "cli/command.h"
#include "commands/settings.h"

namespace quorvix::commands {

// The client for the configured endpoint and token. Trusted certificates come
// from SSL_CERT_FILE / SSL_CERT_DIR when set, else the system's store. Each retry of
// a failed call is announced on the command's standard output.
//
// QUORVIX_RETRY_DELAY_MS is a test knob: the milliseconds actually waited for
// each second of a retry's delay (0 waits not at all). Unset, a second is a second.
// `transport` is the wire; empty: libcurl.
api::Client NewServiceClient(const cli::Command& cmd, const Settings& settings,
                             std::shared_ptr<api::HttpTransport> transport = {});

// "quorvix/<version> (<system>)", the User-Agent of every request.
std::string UserAgent();

// The line announcing a retry, without its line end.
std::string RetryLine(const api::RetryNotice& n);

}  // namespace quorvix::commands
