/*
 * Turns the run's settings into the options of an API client and words the notices of its retries.
 * NewServiceClient fills the options, parses the retry knob, then moves them into api::NewClient
 * with the endpoint and token. The retry callback set there prints RetryLine, which takes its
 * opening phrase from phraseOf.
 */
#include "commands/service_client.h"

#include <charconv>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "commands/handlers.h"
#include "support/platform.h"

#ifndef QUORVIX_VERSION
#define QUORVIX_VERSION "dev"
#endif

namespace quorvix::commands {

namespace {

// The call's phrase, as the push command wraps its failure.
std::string_view phraseOf(api::Operation op) {
  switch (op) {
    case api::Operation::GetRepository: return "failed to check repository status";
    case api::Operation::RegisterRepository: return "failed to register repository";
    case api::Operation::PushCommits: return "failed to push commits";
  }
  // Reached only by a value that none of the cases names.
  return "request failed";
}

}  // namespace

std::string UserAgent() { return std::string("quorvix/") + QUORVIX_VERSION + " (" + platform::kSystemName + ")"; }

std::string RetryLine(const api::RetryNotice& n) {
  return fmt::format("⏳ {}: {}; retrying in {}s (attempt {} of {})...", phraseOf(n.operation), n.reason,
                     n.delay.count(), n.next_attempt, n.max_attempts);
}

api::Client NewServiceClient(const cli::Command& cmd, const Settings& settings,
                             std::shared_ptr<api::HttpTransport> transport) {
  const config::Config& cfg = settings.config;
  api::ClientOptions options;
  options.default_base_url = std::string(config::kDefaultAPIBaseURL);
  options.ca_file = settings.ca_file;
  options.ca_path = settings.ca_path;
  options.revoke_best_effort = !settings.strict_revocation;
  options.token_source = cfg.TokenSource;
  options.user_agent = UserAgent();
  options.proxy = settings.proxy;
  options.transport = std::move(transport);
  // The callback holds cmd by reference, so cmd must outlive whatever keeps the callback.
  options.on_retry = [&cmd](const api::RetryNotice& n) { Out(cmd) << RetryLine(n) << '\n' << std::flush; };
  const std::string& knob = settings.retry_delay_ms;
  unsigned ms_per_second = 0;
  auto [end, ec] = std::from_chars(knob.data(), knob.data() + knob.size(), ms_per_second);
  // The whole text must be a number from 0 to 1000: "5x", "-1" and "1001" all leave options.sleep
  // unset. With "20", a delay of 3 seconds waits 3 * 20 = 60 ms.
  if (!knob.empty() && ec == std::errc() && end == knob.data() + knob.size() && ms_per_second <= 1000) {
    options.sleep = [ms_per_second](std::chrono::seconds delay) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay.count() * ms_per_second));
    };
  }
  return api::NewClient(cfg.APIEndpoint, cfg.AuthToken, std::move(options));
}

}  // namespace quorvix::commands
