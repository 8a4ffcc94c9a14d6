#pragma once

// The seam between the client's logic (paths, bodies, statuses, retries) and the
// wire: one request in, one answer out. CurlTransport speaks HTTP(S); unit tests
// put a scripted transport in its place.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace quorvix::api {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A hostile or broken service must not grow the tool's memory: answers are read
// up to these sizes (after decompression) and the transfer is then abandoned.
inline constexpr size_t kMaxAnswerBody = size_t{16} << 20;  // a 2xx answer
inline constexpr size_t kMaxErrorBody = size_t{1} << 20;    // any other status

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent for POST, with its length declared
  // A GET answered 404 means "not registered": its body is never read.
  bool skip_body_on_404 = false;
  // Redirects to http:// are refused (the request began on https).
  bool redirect_https_only = false;
  // Redirects that leave the request's origin (scheme, host, port) are refused.
  bool redirect_same_origin_only = false;
  size_t max_body = kMaxAnswerBody;
  size_t max_error_body = kMaxErrorBody;
  // How often the transport may put the request on the wire, its own re-sends
  // over a fresh connection included (redirects followed are not re-sends).
  int max_sends = 1;
};

// Why an exchange failed. `transient` marks failures worth trying again: the
// connection could not be made or broke, or the time ran out. A refused
// certificate, an unknown host or a refused redirect are not transient.
struct HttpFailure {
  Error error;  // ErrorCode::Network
  bool transient = false;
  int sends = 1;  // how often the request went on the wire
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final answer, names as received
  std::string body;
  // More body followed than the limit for this status: `body` holds the limit's worth.
  bool truncated = false;
  // The body was cut short after the status arrived (time-out, broken connection).
  std::optional<HttpFailure> body_failure;
  int sends = 1;  // how often the request went on the wire

  // The first header of that name (ASCII case-insensitive), without surrounding blanks.
  std::optional<std::string_view> Header(std::string_view name) const;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // May be called from several threads at once.
  virtual HttpResult Send(const HttpRequest& request) = 0;
};

struct CurlOptions {
  std::chrono::milliseconds timeout{30'000};  // the whole exchange, redirects included
  std::string ca_file;                        // trusted certificates; empty: the system's
  std::string ca_path;
  // Schannel (the Windows build): an unreachable revocation server does not fail
  // the connection, a revoked certificate still does. Other TLS back ends ignore it.
  bool revoke_best_effort = true;
};

// libcurl behind the seam. Connections, DNS answers and TLS sessions are shared
// between the calls of one transport.
std::shared_ptr<HttpTransport> NewCurlTransport(CurlOptions options);

}  // namespace quorvix::api
