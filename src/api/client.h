#pragma once

// The tool's connection to the service: three calls over HTTPS with a bearer token.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/wire.h"
#include "models/records.h"
#include "support/error.h"

namespace quorvix::api {

// Whole-request limit of every call: connecting, sending, redirects and reading the answer.
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

struct ClientOptions {
  std::chrono::milliseconds timeout = kRequestTimeout;
};

// Calls never change the client; connections are reused between calls.
// Safe to share between threads.
class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  const std::string& base_url() const;

  // None when the service answers 404: the repository is not registered.
  Result<std::optional<RepositoryResponse>> GetRepository(std::string_view id) const;
  Result<RepositoryResponse> RegisterRepository(const models::Repository& repo) const;
  // One batch; the caller chooses its size.
  Result<PushCommitsResponse> PushCommits(std::string_view repository_id,
                                          std::span<const models::Commit> commits) const;

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  friend Client NewClient(std::string base_url, std::string token, ClientOptions options);

  std::unique_ptr<State> state_;
};

// An empty base URL means the service's default. Trusted certificates come from
// SSL_CERT_FILE / SSL_CERT_DIR when set (read here), else the system's store.
Client NewClient(std::string base_url, std::string token, ClientOptions options = {});

}  // namespace quorvix::api
