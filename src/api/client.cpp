/*
 * Makes the service's repository and commit calls over HTTP and turns the answers into typed
 * results or errors. NewClient fixes the base URL and checks the endpoint once, keeping a failure
 * in the client's state so that it comes out of the calls instead. A call builds its request with
 * State::Request and hands it to State::Exchange, which sends it through the transport, lets judge
 * classify each attempt and waits between retries; decode then parses the accepted body. ProxyFor
 * stands apart from this path and only works out, from environment-style variables, which proxy to
 * name for a URL.
 */
#include "api/client.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include "api/curl_library.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "support/strings.h"

namespace quorvix::api {

namespace {

constexpr std::string_view kRepositoriesPath = "/api/cli/repositories";
constexpr std::string_view kPushPath = "/api/cli/commits/push";

// The scheme as RFC 3986 reads it, lower-cased; empty when the text has none.
// curl would otherwise guess one from the host name.
std::string schemeOf(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == ':') return AsciiLower(url.substr(0, i));
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return "";
}

// localhost, 127.0.0.0/8 or ::1, as the URL parser gives the host (IPv6 in brackets).
bool loopbackHost(std::string_view host) {
  std::string h = AsciiLower(host);
  if (h == "localhost" || h == "localhost.") return true;
  // inet_pton wants the address without its brackets, so "[::1]" is tested as "::1"; the length
  // check keeps "[]" out.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    in6_addr a6{};
    return inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  in_addr a4{};
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { Curl().url_cleanup(u); }
};

// Why requests to this endpoint cannot be made, or nothing. Checked once: the
// endpoint does not change.
std::optional<Error> endpointError(const std::string& base_url) {
  // Has to come first, because the URL parsing below goes through Curl().
  if (auto curl = LoadCurl(); !curl) return Error::Wrap("failed to send request", curl.error());
  const std::string scheme = schemeOf(base_url);
  // Without the "://" test, "localhost:8080" would be reported as an unsupported scheme
  // "localhost" rather than as a missing one.
  const bool has_scheme = !scheme.empty() && base_url.find("://") != std::string::npos;
  if (!has_scheme) {
    return Error::Wrap("failed to send request",
                       Error("the endpoint has no scheme: it must start with https://", ErrorCode::Usage));
  }
  if (scheme != "http" && scheme != "https") {
    return Error::Wrap("failed to send request",
                       Error("unsupported protocol scheme \"" + scheme + "\": the endpoint must start with https://",
                             ErrorCode::Usage));
  }
  // The URL must parse; a missing host is the sender's failure, as for any HTTP client.
  std::unique_ptr<CURLU, UrlDeleter> parsed(Curl().url());
  if (!parsed) return Error::Wrap("failed to create request", Error("out of memory"));
  // The parsed handle serves only these checks; requests are later built from the base_url text
  // itself. CURLU_PATH_AS_IS leaves dot segments in the path alone.
  CURLUcode uc = Curl().url_set(parsed.get(), CURLUPART_URL, base_url.c_str(), CURLU_PATH_AS_IS);
  if (uc == CURLUE_NO_HOST)
    return Error::Wrap("failed to send request", Error("no host in request URL", ErrorCode::Usage));
  if (uc != CURLUE_OK) {
    return Error::Wrap("failed to create request", Error(Curl().url_strerror(uc), ErrorCode::Usage));
  }
  if (scheme == "http") {
    // curl allocates the host text, so it is released with curl's own free, and only after
    // loopbackHost has read it. A host that cannot be read counts as not loopback and is refused.
    char* host = nullptr;
    bool loopback =
        Curl().url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && loopbackHost(host);
    Curl().free(host);
    if (!loopback) {
      return Error::Wrap("failed to send request",
                         Error("the endpoint must start with https://: plain http:// would carry the token in clear "
                               "text, and is accepted only for localhost, 127.0.0.0/8 and ::1",
                               ErrorCode::Usage));
    }
  }
  return std::nullopt;
}

// Statuses that may pass by themselves. Others, 501 among them, end the exchange at the first
// answer.
bool transientStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

// Retry-After in seconds, at most kMaxRetryAfter; the date form is not read.
std::optional<std::chrono::seconds> retryAfter(const HttpResponse& r) {
  auto v = r.Header("Retry-After");
  while (v && !v->empty() && (v->front() == ' ' || v->front() == '\t')) v->remove_prefix(1);
  while (v && !v->empty() && (v->back() == ' ' || v->back() == '\t')) v->remove_suffix(1);
  if (!v || v->empty()) return std::nullopt;
  uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), seconds);
  // A run of digits too long for 64 bits is still a valid, very long wait: from_chars consumes all
  // of it and reports the overflow, so the cap applies.
  if (ec == std::errc::result_out_of_range && end == v->data() + v->size()) return kMaxRetryAfter;
  // Leftover text, as in "12abc", or no digits at all gives nothing, and Exchange falls back to
  // its own delay.
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  // Limiting the number to 3600 before the cast keeps huge values from turning negative as
  // int64_t.
  return std::min(std::chrono::seconds(static_cast<int64_t>(std::min<uint64_t>(seconds, 3600))), kMaxRetryAfter);
}

// The body of an error answer as the message shows it: whole up to kErrorExcerpt
// bytes, else its start (never splitting a UTF-8 sequence) and a mark of the cut.
std::string errorExcerpt(const HttpResponse& r) {
  const std::string& body = r.body;
  if (!r.truncated && body.size() <= kErrorExcerpt) return body;
  size_t cut = std::min(kErrorExcerpt, body.size());
  // body[cut] is the first byte left out; while it is a continuation byte (10xxxxxx) the cut moves
  // back. With a three-byte character starting at 98 and a cut at 100, it steps to 99, then 98,
  // and drops the character whole. Three steps suffice, as a UTF-8 sequence has at most four
  // bytes.
  for (size_t back = 0;
       back < 3 && cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  // For a truncated answer body.size() is only what was kept, so the full length is unknown.
  std::string total = r.truncated ? "more than " + std::to_string(body.size()) : std::to_string(body.size());
  return body.substr(0, cut) + "... [cut: the first " + std::to_string(cut) + " of " + total + " bytes shown]";
}

// One attempt, judged: the answer when its status is accepted, else the error
// the call returns and whether trying again may help.
struct Judged {
  // Set only for a usable answer. Exchange tests it first and reads the other members only when it
  // is empty.
  std::optional<HttpResponse> response;
  Error error;
  // The short cause for the retry notice; for a refused status it leaves out the body excerpt that
  // error carries.
  std::string reason;
  bool retryable = false;
  std::optional<std::chrono::seconds> retry_after;
  int sends = 1;  // how often the transport sent the request in this attempt
};

// What a refused request means to the user, said in the words `init` uses.
std::string refusalText(int status, const std::string& token_source, size_t request_bytes) {
  // An empty result means that the status has no wording of its own, and judge then uses the
  // general "API error" text.
  if (status == 401 || status == 403) {
    return "Quorvix Cloud rejected the API token" + (token_source.empty() ? "" : " from " + token_source) +
           " (status " + std::to_string(status) +
           "); configure a valid token (QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN or auth_token in the configuration "
           "file) for this endpoint";
  }
  if (status == 413) {
    return "the request was too large for the service (status 413, " + std::to_string(request_bytes) +
           " bytes); sending it again cannot help: the service's operator can raise its limit on request size";
  }
  return "";
}

// The checks run in order: no answer, status, broken body, oversized body. The status comes before
// the body so that a 401 whose body broke off is still reported as a 401. The result is taken by
// value so that an accepted response can be moved out without copying its body.
Judged judge(HttpResult sent, std::initializer_list<int> accepted, const ClientOptions& options, size_t request_bytes) {
  Judged j;
  if (!sent) {
    Error cause = sent.error().error;
    // A proxy that cannot be reached or refuses shows as the proxy's own address.
    if (!options.proxy.empty())
      cause = Error(cause.message() + " (through the proxy " + options.proxy + ")", cause.code());
    j.error = Error::Wrap("failed to send request", cause);
    j.reason = j.error.message();
    j.retryable = sent.error().transient;
    j.sends = sent.error().sends;
    return j;
  }
  HttpResponse& r = *sent;
  j.sends = r.sends;
  if (std::find(accepted.begin(), accepted.end(), r.status) == accepted.end()) {
    // Whatever arrived of the body stands, even when it was cut short.
    j.reason = "API error (status " + std::to_string(r.status) + ")";
    if (std::string refusal = refusalText(r.status, options.token_source, request_bytes); !refusal.empty()) {
      const std::string said = errorExcerpt(r);
      j.error = Error(refusal + (said.empty() ? "" : "; the service answered: " + said), ErrorCode::Http, r.status);
    } else {
      j.error = Error(j.reason + ": " + errorExcerpt(r), ErrorCode::Http, r.status);
    }
    j.retryable = transientStatus(r.status);
    // Read only when a retry is possible, since nothing else uses the delay.
    if (j.retryable) j.retry_after = retryAfter(r);
    return j;
  }
  if (r.body_failure) {
    j.error = Error::Wrap("failed to decode response", r.body_failure->error);
    j.reason = j.error.message();
    j.retryable = r.body_failure->transient;
    return j;
  }
  // Stays not retryable, unlike a body that broke off for a transient reason just above.
  if (r.truncated) {
    j.error = Error::Wrap(
        "failed to decode response",
        Error("the answer is larger than " + std::to_string(kMaxAnswerBody >> 20) + " MiB", ErrorCode::Corrupt));
    j.reason = j.error.message();
    return j;
  }
  j.response = std::move(r);
  return j;
}

}  // namespace

// Everything a Client holds. NewClient fills it once; Request and Exchange are const and leave it
// unchanged between calls.
struct Client::State {
  std::string base_url;
  std::string token;
  // Returned by each Exchange before anything is sent.
  std::optional<Error> endpoint_error;
  bool https = false;
  ClientOptions options;

  // base_url has lost its trailing slashes and the paths begin with one, so plain joining puts
  // exactly one slash between them.
  HttpRequest Request(std::string method, std::string_view path, std::string body) const {
    HttpRequest rq;
    rq.method = std::move(method);
    rq.url = base_url + std::string(path);
    // The token is not checked here; Exchange runs CheckToken before sending, so one with a line
    // break never reaches the wire as a header.
    rq.headers.emplace_back("Authorization", "Bearer " + token);
    if (!options.user_agent.empty()) rq.headers.emplace_back("User-Agent", options.user_agent);
    if (rq.method == "POST") rq.headers.emplace_back("Content-Type", "application/json");
    rq.body = std::move(body);
    // GetRepository judges a 404 by its status and Content-Type alone, so the body is not needed.
    rq.skip_body_on_404 = rq.method == "GET";
    // Data that began on https never continues in clear text, and a body goes
    // only to the service it was meant for.
    rq.redirect_https_only = https;
    rq.redirect_same_origin_only = https && rq.method == "POST";
    return rq;
  }

  // The answer of an accepted status, after the retries the operation allows.
  // Every send counts as an attempt, the transport's own re-sends included, so
  // the request goes out at most max_attempts times in all.
  Result<HttpResponse> Exchange(Operation op, HttpRequest& rq, std::initializer_list<int> accepted,
                                const std::function<void(const RetryNotice&)>* on_retry = nullptr) const {
    // A null pointer and an empty function both fall back to the callback from the options.
    if (on_retry == nullptr || !*on_retry) on_retry = &options.on_retry;
    if (endpoint_error) return std::unexpected(*endpoint_error);
    if (auto usable = CheckToken(token, options.token_source); !usable) {
      return std::unexpected(Error::Wrap("failed to send request", usable.error()));
    }
    // Registration gets a single attempt, and through max_sends the transport may not repeat it
    // either. For the other operations a configured limit of zero or less still allows one
    // attempt.
    const bool retried = op != Operation::RegisterRepository;
    const int max_attempts = retried ? std::max(1, options.max_attempts) : 1;
    // sent counts sends and retries counts waits; they part when the transport re-sends by itself.
    // Each pass adds at least one to sent, so the loop ends.
    for (int sent = 0, retries = 0;; ++retries) {
      // Hands the transport what is left of the budget: with max_attempts 4 and two sends used by
      // the first pass, the next may send at most twice.
      rq.max_sends = max_attempts - sent;
      Judged j = judge(options.transport->Send(rq), accepted, options, rq.body.size());
      if (j.response) return std::move(*j.response);
      // A request that never left (no connection) still uses an attempt.
      sent += std::max(1, j.sends);
      if (!retried || !j.retryable || sent >= max_attempts) return std::unexpected(j.error);
      // Without Retry-After the wait doubles: 1, 2, then 4 seconds as retries goes 0, 1, 2. The
      // limit of 30 keeps the shift within an int.
      std::chrono::seconds delay = j.retry_after.value_or(std::chrono::seconds(1 << std::min(retries, 30)));
      // Told before the wait; sent + 1 is the number of the attempt that follows it.
      if (*on_retry) (*on_retry)(RetryNotice{op, j.reason, delay, sent + 1, max_attempts});
      if (options.sleep) {
        options.sleep(delay);
      } else {
        std::this_thread::sleep_for(delay);
      }
    }
  }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The special members are defaulted here, where State is complete, because unique_ptr needs the
// full type to delete it. A moved-from client has a null state_ and must not be called.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const std::string& Client::base_url() const { return state_->base_url; }

std::string BaseURL(std::string configured, std::string_view default_base_url) {
  if (configured.empty()) configured = default_base_url;
  while (!configured.empty() && configured.back() == '/') configured.pop_back();
  return configured;
}

// Reading the bytes as unsigned lets those from 0x80 up pass; as negative chars they would fall
// below 0x20. An empty token passes too. The message names the source but never repeats the token.
Status CheckToken(std::string_view token, std::string_view source) {
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) {
      return Fail("the API token" + (source.empty() ? std::string() : " from " + std::string(source)) +
                      " contains a control character",
                  ErrorCode::Usage);
    }
  }
  return {};
}

// Returns the proxy without its user information, followed by the variable it came from, as in
// "proxy:3128 (https_proxy)", or an empty string when none applies.
std::string ProxyFor(std::string_view url, const std::vector<std::pair<std::string, std::string>>& variables) {
  // Names match by exact case. A blank value counts as unset, and the search goes on to a later
  // pair of the same name.
  auto value = [&](std::string_view name) -> std::string {
    for (const auto& [k, v] : variables) {
      if (k == name && !Trim(v).empty()) return std::string(Trim(v));
    }
    return "";
  };
  const std::string scheme = schemeOf(url);
  // curl's order: the scheme's variable (lower case first; http only in lower
  // case, as the CGI rule requires), then all_proxy.
  static constexpr std::string_view kHttps[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  static constexpr std::string_view kHttp[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
  static constexpr std::string_view kOther[] = {"all_proxy", "ALL_PROXY"};
  const std::span<const std::string_view> names = scheme == "https"  ? std::span<const std::string_view>(kHttps)
                                                  : scheme == "http" ? std::span<const std::string_view>(kHttp)
                                                                     : std::span<const std::string_view>(kOther);
  std::string proxy, from;
  for (std::string_view name : names) {
    if (proxy = value(name); !proxy.empty()) {
      from = name;
      break;
    }
  }
  if (proxy.empty()) return "";
  // no_proxy: "*", or host names matched whole or as a domain's end.
  std::string host;
  // Without "://" host stays empty, and then only "*" in no_proxy can match.
  if (const size_t sep = url.find("://"); sep != std::string_view::npos) {
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
      // For "[::1]:8080" the bracket closes at index 4, so three characters, "::1", are taken.
      host = std::string(authority.substr(1, authority.find(']') - 1));
    } else {
      host = std::string(authority.substr(0, authority.find(':')));
    }
    host = AsciiLower(host);
  }
  std::string no_proxy = value("no_proxy");
  if (no_proxy.empty()) no_proxy = value("NO_PROXY");
  // Commas and spaces both separate, so "a, b" yields an empty entry between the two, which is
  // skipped below.
  for (size_t start = 0; start < no_proxy.size();) {
    size_t end = std::min(no_proxy.find_first_of(", ", start), no_proxy.size());
    std::string entry = AsciiLower(no_proxy.substr(start, end - start));
    start = end + 1;
    if (entry == "*") return "";
    while (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.empty()) continue;
    // The added dot makes the match end at a label: entry "b.c" covers "b.c" and "a.b.c" but not
    // "xb.c".
    if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return "";
  }
  // The proxy's user information may hold a password.
  if (const size_t sep = proxy.find("://"); sep != std::string::npos) {
    const size_t end = std::min(proxy.find_first_of("/?#", sep + 3), proxy.size());
    if (const size_t at = proxy.rfind('@', end); at != std::string::npos && at > sep)
      proxy.erase(sep + 3, at - sep - 2);
  } else if (const size_t at = proxy.rfind('@'); at != std::string::npos) {
    proxy.erase(0, at + 1);
  }
  return proxy + " (" + from + ")";
}

// Never fails by itself: an unusable endpoint is stored and reported by the calls. options is
// moved into the state last, because the base URL and the transport are made from it first.
Client NewClient(std::string base_url, std::string token, ClientOptions options) {
  auto state = std::make_unique<Client::State>();
  state->base_url = BaseURL(std::move(base_url), options.default_base_url);
  state->token = std::move(token);
  state->endpoint_error = endpointError(state->base_url);
  state->https = schemeOf(state->base_url) == "https";
  // A transport supplied by the caller is kept as it is; the timeout and certificate options are
  // passed on only to the one built here.
  if (!options.transport) {
    options.transport = NewCurlTransport({.timeout = options.timeout,
                                          .ca_file = options.ca_file,
                                          .ca_path = options.ca_path,
                                          .revoke_best_effort = options.revoke_best_effort});
  }
  state->options = std::move(options);
  return Client(std::move(state));
}

namespace {

// An error from the exchange passes through unchanged; only a parse failure gets the "failed to
// decode response" prefix. T appears only in the return type, so callers must name it.
template <typename T, typename Parse>
Result<T> decode(const Result<HttpResponse>& answer, Parse parse) {
  if (!answer) return std::unexpected(answer.error());
  Result<T> parsed = parse(answer->body);
  if (!parsed) return std::unexpected(Error::Wrap("failed to decode response", parsed.error()));
  return parsed;
}

}  // namespace

Result<std::optional<RepositoryResponse>> Client::GetRepository(std::string_view id) const {
  HttpRequest rq = state_->Request("GET", std::string(kRepositoriesPath) + "/" + std::string(id), "");
  // 404 is listed as accepted so that judge hands back the response instead of an error; an
  // unknown repository is then an empty optional, not a failure.
  Result<HttpResponse> answer = state_->Exchange(Operation::GetRepository, rq, {200, 404});
  if (answer && answer->status == 404) {
    // The service answers an unknown repository in JSON; a web page is a web
    // server's or another application's answer: the endpoint is not the service's.
    const std::string type = AsciiLower(answer->Header("Content-Type").value_or(""));
    // Only the start is compared, because parameters such as "; charset=utf-8" may follow the
    // type.
    if (type.starts_with("text/html") || type.starts_with("application/xhtml")) {
      return std::unexpected(
          Error("API error (status 404): the endpoint " + state_->base_url +
                    " answered with a web page, not as Quorvix Cloud's API does; check the endpoint "
                    "(QUORVIX_API_ENDPOINT or api_endpoint in the configuration file, without a path such as "
                    "/api: the default is " +
                    state_->options.default_base_url + ")",
                ErrorCode::Http, 404));
    }
    return std::optional<RepositoryResponse>();
  }
  Result<RepositoryResponse> r = decode<RepositoryResponse>(answer, ParseRepositoryResponse);
  if (!r) return std::unexpected(r.error());
  return std::optional<RepositoryResponse>(std::move(*r));
}

Result<RepositoryResponse> Client::RegisterRepository(const models::Repository& repo) const {
  HttpRequest rq =
      state_->Request("POST", kRepositoriesPath, MarshalRegisterRepositoryRequest(ToRegisterRequest(repo)));
  return decode<RepositoryResponse>(state_->Exchange(Operation::RegisterRepository, rq, {200, 201}),
                                    ParseRepositoryResponse);
}

// A retry sends the same marshalled body again, so the service may receive one batch more than
// once.
Result<PushCommitsResponse> Client::PushCommits(std::string_view repository_id, std::span<const models::Commit> commits,
                                                const std::function<void(const RetryNotice&)>& on_retry) const {
  HttpRequest rq = state_->Request("POST", kPushPath, MarshalPushCommits(repository_id, commits));
  return decode<PushCommitsResponse>(state_->Exchange(Operation::PushCommits, rq, {200}, &on_retry),
                                     ParsePushCommitsResponse);
}

}  // namespace quorvix::api
