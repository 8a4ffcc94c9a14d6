// libcurl behind the HTTP transport seam.

#include "api/curl_library.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "api/transport.h"
#include "support/strings.h"

namespace quorvix::api {

namespace {

// A header's value without the blanks around it and its line end.
std::string_view trimBlanks(std::string_view s) { return TrimRight(TrimLeft(s, " \t"), " \t\r\n"); }

// The statuses curl follows when it is told to follow redirects.
bool followedStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Failures where the same request may well succeed a moment later.
bool transientCode(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
  }
}

struct EasyDeleter {
  void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { Curl().url_cleanup(u); }
};

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(CURLU* u) {
  Origin o;
  for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &o.scheme, 0u}, std::tuple{CURLUPART_HOST, &o.host, 0u},
                                  std::tuple{CURLUPART_PORT, &o.port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* text = nullptr;
    if (Curl().url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    *out = text;
    Curl().free(text);
  }
  o.scheme = AsciiLower(o.scheme);
  o.host = AsciiLower(o.host);
  return o;
}

// What one exchange has received so far. Only the answer that will be acted on
// counts: interim (1xx) answers and redirects that curl follows are skipped.
struct Exchange {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  HttpResponse response;
  std::string location;
  bool final_headers = false;
  bool not_found = false;              // stopped before a 404's body, as asked
  std::optional<std::string> refused;  // a redirect the request's rules forbid
  int prerequests = 0;                 // requests curl went on to send, redirects included
  int redirects = 0;                   // redirects curl goes on to follow
  bool resend_refused = false;         // curl's own re-send stopped: the request's sends were used up

  int sends() const { return prerequests - redirects; }
};

// Checks a redirect before curl follows it: the target is resolved against the
// URL that answered, as curl resolves it.
std::optional<std::string> refusedRedirect(Exchange& ex) {
  const HttpRequest& rq = *ex.request;
  if (!rq.redirect_https_only && !rq.redirect_same_origin_only) return std::nullopt;
  char* current = nullptr;
  if (Curl().easy_getinfo(ex.easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) {
    return "cannot check a redirect's target";
  }
  std::unique_ptr<CURLU, UrlDeleter> from(Curl().url());
  std::unique_ptr<CURLU, UrlDeleter> to(Curl().url());
  if (!from || !to || Curl().url_set(from.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      Curl().url_set(to.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      Curl().url_set(to.get(), CURLUPART_URL, ex.location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "cannot read a redirect's target";
  }
  auto a = originOf(from.get());
  auto b = originOf(to.get());
  if (!a || !b) return "cannot read a redirect's target";
  if (rq.redirect_https_only && b->scheme != "https") {
    return "refused a redirect from https to " + b->scheme + ": the request would travel unencrypted";
  }
  if (rq.redirect_same_origin_only && !(*a == *b)) {
    return "refused a redirect of a " + rq.method +
           " request to another origin: its body goes only to the configured service";
  }
  return std::nullopt;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    ex->response = HttpResponse{};
    ex->location.clear();
    ex->final_headers = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      ex->response.status = static_cast<int>(std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10));
    }
  } else if (line == "\r\n" || line == "\n") {
    bool followed = followedStatus(ex->response.status) && !ex->location.empty();
    if (followed) {
      ex->refused = refusedRedirect(*ex);
      if (ex->refused) return 0;
      ++ex->redirects;
    } else if (ex->response.status >= 200) {
      ex->final_headers = true;
      if (ex->request->skip_body_on_404 && ex->response.status == 404) {
        ex->not_found = true;
        return 0;  // the body of a 404 is never read
      }
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimBlanks(line.substr(colon + 1));
    // curl follows only a Location with a value.
    if (EqualsIgnoringAsciiCase(name, "location")) ex->location = std::string(value);
    ex->response.headers.emplace_back(std::string(name), std::string(value));
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (!ex->final_headers) return n;  // the body of a redirect that is followed
  int status = ex->response.status;
  size_t limit = status >= 200 && status < 300 ? ex->request->max_body : ex->request->max_error_body;
  std::string& body = ex->response.body;
  if (n > limit - body.size()) {
    body.append(data, limit - body.size());
    ex->response.truncated = true;
    return 0;  // abandons the transfer: the rest is never read
  }
  body.append(data, n);
  return n;
}

// Called before each request curl sends. curl sends a request again on its own
// when a reused connection dies before any answer; such a re-send counts
// against the request's sends, so that the caller's count of attempts holds.
int onPrerequest(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->sends() >= ex->request->max_sends) {
    ex->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++ex->prerequests;
  return CURL_PREREQFUNC_OK;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlOptions options) : options_(std::move(options)), loaded_(LoadCurl()) {
    if (!loaded_) return;
    share_ = Curl().share_init();
    if (share_ != nullptr) {
      Curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlTransport::lock);
      Curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlTransport::unlock);
      Curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
      Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      Curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  ~CurlTransport() override {
    if (share_ != nullptr) Curl().share_cleanup(share_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  HttpResult Send(const HttpRequest& request) override;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->locks_[static_cast<size_t>(data)].unlock();
  }

  CurlOptions options_;
  Result<const CurlApi*> loaded_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

HttpFailure failure(std::string message, bool transient = false, int sends = 1) {
  return HttpFailure{Error(std::move(message), ErrorCode::Network), transient, sends};
}

HttpResult CurlTransport::Send(const HttpRequest& request) {
  if (!loaded_) return std::unexpected(HttpFailure{loaded_.error(), false, 0});
  std::unique_ptr<CURL, EasyDeleter> easy(Curl().easy_init());
  if (!easy) return std::unexpected(failure("cannot create an HTTP handle"));

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& line) {
    curl_slist* next = Curl().slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  bool ok = true;
  for (const auto& [name, value] : request.headers) ok = ok && add(name + ": " + value);
  ok = ok && add("Expect:");  // no header beyond ours, and no wait for 100-continue
  if (!ok) return std::unexpected(failure("out of memory"));

  const bool is_post = request.method == "POST";
  Exchange ex;
  ex.request = &request;
  ex.easy = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  Curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
  Curl().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_https_only ? "https" : "http,https");
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // The token goes only to the host it was configured for: curl drops a custom
  // Authorization header when a redirect leads to another host, port or scheme.
  Curl().easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  Curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // One compression at most: each decoder is one more way to inflate an answer.
  Curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  Curl().easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) Curl().easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  if (!options_.ca_path.empty()) Curl().easy_setopt(h, CURLOPT_CAPATH, options_.ca_path.c_str());
  // Schannel checks revocation strictly by default: behind a TLS-inspecting proxy or
  // without the CRL servers every request failed (CRYPT_E_NO_REVOCATION_CHECK), as
  // git for Windows avoids with http.schannelCheckRevoke. OpenSSL ignores the bit.
  if (options_.revoke_best_effort) {
    Curl().easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
  if (share_ != nullptr) Curl().easy_setopt(h, CURLOPT_SHARE, share_);
  Curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (is_post) {
    Curl().easy_setopt(h, CURLOPT_POST, 1L);
    Curl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    Curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  Curl().easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  Curl().easy_setopt(h, CURLOPT_PREREQFUNCTION, &onPrerequest);
  Curl().easy_setopt(h, CURLOPT_PREREQDATA, &ex);

  CURLcode rc = Curl().easy_perform(h);
  const int sends = ex.sends();
  ex.response.sends = sends;
  if (ex.refused) return std::unexpected(failure(*ex.refused, false, sends));
  if (ex.resend_refused) {
    return std::unexpected(failure("the connection closed before an answer arrived", true, sends));
  }
  if (ex.not_found || ex.response.truncated) return std::move(ex.response);
  if (rc != CURLE_OK) {
    std::string message = errbuf[0] != '\0' ? std::string(errbuf) : std::string(Curl().easy_strerror(rc));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // Before the answer's headers nothing was answered; afterwards the body was
    // cut short, which the caller judges by the status.
    if (!ex.final_headers) return std::unexpected(failure(std::move(message), transientCode(rc), sends));
    ex.response.body_failure = failure(std::move(message), transientCode(rc), sends);
  }
  return std::move(ex.response);
}

}  // namespace

std::optional<std::string_view> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoringAsciiCase(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::shared_ptr<HttpTransport> NewCurlTransport(CurlOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace quorvix::api
