#pragma once

// The tool's connection to the service: three calls over HTTPS with a bearer token.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/transport.h"
#include "api/wire.h"
#include "models/records.h"
#include "support/error.h"

namespace quorvix::api {

// Whole-request limit of every call: connecting, sending, redirects and reading the answer.
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};
// Attempts of a call that is tried again after a transient failure, the first included.
inline constexpr int kMaxAttempts = 4;
// The longest wait a service's Retry-After may ask for.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};
// Bytes of an error answer's body shown in the error's message.
inline constexpr size_t kErrorExcerpt = 4096;

enum class Operation { GetRepository, RegisterRepository, PushCommits };

// A failed attempt that will be tried again.
struct RetryNotice {
  Operation operation;
  std::string reason;          // what failed, without the service's body ("API error (status 503)")
  std::chrono::seconds delay;  // the wait before the next attempt
  int next_attempt;            // 2 to max_attempts
  int max_attempts;
};

struct ClientOptions {
  std::chrono::milliseconds timeout = kRequestTimeout;
  // Used when the base URL given to NewClient is empty.
  std::string default_base_url = {};
  // Trusted certificates (PEM file, hashed directory); empty: the system's store.
  std::string ca_file = {};
  std::string ca_path = {};
  // CurlOptions::revoke_best_effort.
  bool revoke_best_effort = true;
  int max_attempts = kMaxAttempts;
  // Told of each retry before its wait; may be empty.
  std::function<void(const RetryNotice&)> on_retry = {};
  // Waits between attempts; empty: the thread sleeps.
  std::function<void(std::chrono::seconds)> sleep = {};
  // The wire; empty: libcurl with the time-out and certificates above.
  std::shared_ptr<HttpTransport> transport = {};
  // Where the token came from ("QUORVIX_TOKEN"), to name it when it cannot be
  // sent or is refused; never its value.
  std::string token_source = {};
  // The User-Agent header's value; empty: none.
  std::string user_agent = {};
  // The proxy requests go through and the variable that names it
  // ("http://proxy:3128 (HTTPS_PROXY)"), added to a failure to reach the service.
  std::string proxy = {};
};

// The proxy libcurl takes for `url` from the variables it reads, as (variable,
// value) pairs ("https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy",
// "ALL_PROXY", "no_proxy", "NO_PROXY"; unset ones left out or empty):
// "<proxy without user information> (<variable>)", or empty when none applies.
std::string ProxyFor(std::string_view url, const std::vector<std::pair<std::string, std::string>>& variables);

// Calls never change the client; connections are reused between calls.
// Safe to share between threads.
//
// GetRepository and PushCommits are idempotent (the service skips commits it
// holds), so their transient failures are tried again; registration never is.
// Which failures, how often and after how long: ARCHITECTURE.md, "Retries".
class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The endpoint with its trailing slashes dropped.
  const std::string& base_url() const;

  // None when the service answers 404: the repository is not registered. A 404
  // that is a web page (Content-Type text/html) comes from something else than
  // the service at that address: an error that says to check the endpoint.
  Result<std::optional<RepositoryResponse>> GetRepository(std::string_view id) const;
  Result<RepositoryResponse> RegisterRepository(const models::Repository& repo) const;
  // One batch; the caller chooses its size. `on_retry`, when given, is told of
  // this call's retries in place of ClientOptions::on_retry.
  Result<PushCommitsResponse> PushCommits(std::string_view repository_id, std::span<const models::Commit> commits,
                                          const std::function<void(const RetryNotice&)>& on_retry = {}) const;

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  friend Client NewClient(std::string base_url, std::string token, ClientOptions options);

  std::unique_ptr<State> state_;
};

// An empty base URL means options.default_base_url. The endpoint must be https://,
// or http:// to a loopback host (localhost, 127.0.0.0/8, ::1); any other endpoint
// makes every call fail before anything is sent.
Client NewClient(std::string base_url, std::string token, ClientOptions options = {});

// The endpoint as requests use it: `configured`, or `default_base_url` when it is
// empty, without trailing slashes ("https://host/" is common in configuration
// files; the paths bring their own slash).
std::string BaseURL(std::string configured, std::string_view default_base_url);

// Fails (ErrorCode::Usage) when the token holds a control character, which
// would end the header line early (and could add headers of its own); the
// message names `source`, never the token.
Status CheckToken(std::string_view token, std::string_view source);

}  // namespace quorvix::api
