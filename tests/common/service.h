#pragma once

// The local test service (tests/service/fake_service.py) as a child process:
// started on a free port of 127.0.0.1, over HTTP or HTTPS, with its request log.
//
//   qxtest::FakeService svc({.token = "t0k", .fail_push_at = 3});
//   RunQuorvix({"push"}, dir, {{"QUORVIX_API_ENDPOINT", svc.url()}, ...});
//   for (const auto& r : svc.Requests()) ... r.method, r.path, r.Header("authorization"), r.body

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/testutil.h"

namespace qxtest {

// Answer METHOD ("*" for any) on exactly PATH (as sent, query included).
struct ServiceRule {
  std::string method = "*";
  std::string path = {};
  int status = 200;
  std::string body = {};
};

struct ServiceRedirect {
  std::string method = "*";
  std::string path = {};
  int status = 302;
  std::string location = {};
};

// Requests of one kind that fail before the service handles them.
struct ServiceFailure {
  static constexpr int kForGood = -1;
  std::string kind = "push";  // "get", "register" or "push"
  // Which request of that kind: the number-th distinct one (1-based; a retry
  // resends the same request, so a batch keeps its number), 0 for every one.
  int number = 0;
  int status = 503;              // 0: the connection is reset without an answer
  int times = 1;                 // how often it fails, or kForGood
  std::string retry_after = {};  // the Retry-After header's text; empty: none
};

// Push requests that carry one commit fail, however the commits are batched.
struct CommitFailure {
  std::string hash;
  int status = 400;
  int times = ServiceFailure::kForGood;
};

// A request that the service holds, the first time it arrives, before handling it.
struct ServiceHold {
  std::string kind = "push";  // "get", "register" or "push"
  int number = 1;             // the number-th distinct request of that kind (1-based)
  double seconds = 1;
};

struct FakeServiceOptions {
  bool tls = false;        // HTTPS with a fresh self-signed certificate for the host name localhost
  std::string token = {};  // expected bearer token; empty accepts any request
  int fail_push_at = 0;    // the k-th push (1-based) fails with fail_status and fail_body
  int fail_status = 500;
  std::string fail_body = R"({"error":"internal error"})";
  bool malformed = false;                      // successful answers carry JSON cut off mid-value
  double delay = 0;                            // seconds to wait before answering any request
  bool gzip = false;                           // gzip bodies when the client accepts it
  bool web_server = false;                     // paths outside the API: 404 with an HTML page
  std::vector<ServiceRule> respond = {};       // fixed answers, checked after the token
  std::vector<ServiceRule> stall = {};         // status, longer Content-Length, body, then silence
  std::vector<ServiceRedirect> redirect = {};  // answered with status and Location
  // Repositories registered from the start: {id, lastSyncCommit}.
  std::vector<std::pair<std::string, std::string>> seed_repos = {};
  // Commits a seeded repository holds from the start: {id, count} (placeholders
  // that count in its totalCommits).
  std::vector<std::pair<std::string, int>> seed_held = {};
  // How the last sync commit is recorded: last (default), first, batch-first, newest.
  std::string record = {};
  std::vector<CommitFailure> commit_failures = {};
  // The first push request that carries a commit is held so long (hash, seconds).
  std::vector<std::pair<std::string, double>> commit_holds = {};
  size_t max_body = 0;  // push bodies larger than this are answered 413; 0: any size
  // Status (0: none at all), longer Content-Length, body, then a connection reset.
  std::vector<ServiceRule> reset = {};
  // Like respond, with the body read from the file that `body` names (too big for an argument).
  std::vector<ServiceRule> respond_file = {};
  // Failures by request kind and number, with fail_body as the answer's body.
  std::vector<ServiceFailure> failures = {};
  std::vector<ServiceHold> holds = {};
  // Like respond, with a gzip body (Content-Encoding: gzip) that inflates to
  // the number of MiB that `body` gives, from about a thousandth of that.
  std::vector<ServiceRule> gzip_bomb = {};
};

// One request as the service received it. Names and values of headers and the
// path are the bytes that were sent.
struct ServiceRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> header_list;  // in the order received
  std::map<std::string, std::string> headers;                    // names lower-cased
  std::string body;

  bool HasHeader(std::string_view name) const;
  std::string Header(std::string_view name) const;  // empty when missing
};

class FakeService {
 public:
  explicit FakeService(FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:PORT" or "https://localhost:PORT", without a trailing slash.
  // HTTPS by host name: Windows' TLS (Schannel) matches a certificate's DNS names only.
  const std::string& url() const { return url_; }
  // The same service under the other of "127.0.0.1" and "localhost": another host to
  // an HTTP client, and a name an HTTPS service's certificate does not carry.
  std::string OtherHostUrl() const;
  int port() const { return port_; }
  // The bearer token it expects; empty when it accepts any.
  const std::string& token() const { return token_; }
  // PEM file of the certificate (TLS only): trust it through SSL_CERT_FILE.
  std::string cert_file() const { return dir_ / "cert.pem"; }

  // Every request received so far, oldest first. Each is logged before it is answered.
  std::vector<ServiceRequest> Requests() const;
  // What the service holds: repository ID -> commit hash -> the commit's branch
  // ("" without one), as first stored. Seeded placeholders are not listed.
  std::map<std::string, std::map<std::string, std::string>> Held() const;
  // What the service wrote to standard error (for failure messages).
  std::string Stderr() const;

  void Stop();

 private:
  TempDir dir_;
  std::string url_;
  std::string token_;
  int port_ = 0;
  int pid_ = -1;
  int out_fd_ = -1;
};

// A self-signed certificate and key (cert.pem, key.pem) for the host name localhost in `dir`.
void MakeSelfSignedCertificate(const std::string& dir);

}  // namespace qxtest
