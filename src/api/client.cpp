#include "api/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

#include "config/config.h"

namespace quorvix::api {

namespace {

constexpr std::string_view kRepositoriesPath = "/api/cli/repositories";
constexpr std::string_view kPushPath = "/api/cli/commits/push";

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequalsPrefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The scheme as RFC 3986 reads it, lower-cased; empty when the text has none.
// curl would otherwise guess one from the host name.
std::string schemeOf(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == ':') {
      std::string scheme(url.substr(0, i));
      for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return scheme;
    }
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return "";
}

// Control characters would end the header line early and let the token inject headers.
bool validHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string envNonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// What one exchange has received so far. Only the answer that will be acted on
// counts: interim (1xx) answers and redirects that curl follows are skipped.
struct Exchange {
  bool is_get = false;
  long status = 0;
  bool location = false;
  bool final_headers = false;
  bool not_found = false;  // GET answered 404: stopped before the body
  std::string body;
  std::optional<Error> body_error;  // the body was cut short (time-out, broken connection)
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    ex->status = 0;
    ex->location = false;
    ex->final_headers = false;
    ex->body.clear();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      ex->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    }
  } else if (iequalsPrefix(line, "location:")) {
    // curl follows only a Location with a value.
    ex->location = line.substr(9).find_first_not_of(" \t\r\n") != std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    bool followed = ex->status >= 300 && ex->status < 400 && ex->location;
    if (ex->status >= 200 && !followed) {
      ex->final_headers = true;
      if (ex->is_get && ex->status == 404) {
        ex->not_found = true;
        return 0;  // the body of a 404 is never read
      }
    }
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->body.append(data, size * count);
  return size * count;
}

Error sendError(std::string message) { return Error::Wrap("failed to send request", Error(std::move(message))); }

}  // namespace

struct Client::State {
  std::string base_url;
  std::string token;
  std::chrono::milliseconds timeout;
  std::string ca_file;
  std::string ca_path;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~State() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<State*>(user)->locks[static_cast<size_t>(data)].unlock();
  }

  // The status and body of the answer, or the error of steps 2 and 4. A GET
  // answered 404 comes back with `not_found` set and no body.
  Result<Exchange> Perform(std::string_view path, const std::string* post_body) const;
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const std::string& Client::base_url() const { return state_->base_url; }

Client NewClient(std::string base_url, std::string token, ClientOptions options) {
  globalInit();
  auto state = std::make_unique<Client::State>();
  state->base_url = base_url.empty() ? std::string(config::kDefaultAPIBaseURL) : std::move(base_url);
  state->token = std::move(token);
  state->timeout = options.timeout;
  state->ca_file = envNonEmpty("SSL_CERT_FILE");
  state->ca_path = envNonEmpty("SSL_CERT_DIR");
  state->share = curl_share_init();
  if (state->share != nullptr) {
    curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, &Client::State::lock);
    curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, &Client::State::unlock);
    curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get());
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  return Client(std::move(state));
}

Result<Exchange> Client::State::Perform(std::string_view path, const std::string* post_body) const {
  std::string url = base_url + std::string(path);

  // Creating the request: the URL must parse. A missing or foreign scheme, or a
  // missing host, is the sender's failure, as for any HTTP client.
  std::string scheme = schemeOf(url);
  bool servable = scheme == "http" || scheme == "https";
  if (servable) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return std::unexpected(Error::Wrap("failed to create request", Error("out of memory")));
    CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
    if (uc == CURLUE_NO_HOST) return std::unexpected(sendError("no host in request URL"));
    if (uc != CURLUE_OK) {
      return std::unexpected(Error::Wrap("failed to create request", Error(curl_url_strerror(uc))));
    }
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Error::Wrap("failed to create request", Error("cannot create an HTTP handle")));

  if (!servable) return std::unexpected(sendError("unsupported protocol scheme \"" + scheme + "\""));
  if (!validHeaderValue(token)) return std::unexpected(sendError("invalid header field value for \"Authorization\""));

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  bool ok = add("Authorization: Bearer " + token);
  if (post_body != nullptr) ok = ok && add("Content-Type: application/json");
  ok = ok && add("Expect:");  // no header beyond ours, and no wait for 100-continue
  if (!ok) return std::unexpected(Error::Wrap("failed to create request", Error("out of memory")));

  Exchange ex;
  ex.is_get = post_body == nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // The token goes only to the host it was configured for: curl drops a custom
  // Authorization header when a redirect leads to another host, port or scheme.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  if (!ca_path.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, ca_path.c_str());
  if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (post_body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

  CURLcode rc = curl_easy_perform(h);
  if (ex.not_found) return ex;
  if (rc != CURLE_OK) {
    std::string message = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // Before the answer's headers this is a sending failure; afterwards the
    // body was cut short, which the caller judges by the status.
    if (!ex.final_headers) return std::unexpected(sendError(message));
    ex.body_error = Error(std::move(message));
  }
  return ex;
}

namespace {

// Steps 7 and 8 once the exchange is done: an accepted status is decoded,
// any other one becomes the API error with the body as it came.
template <typename T, typename Parse>
Result<T> finish(const Result<Exchange>& ex, std::initializer_list<long> accepted, Parse parse) {
  if (!ex) return std::unexpected(ex.error());
  if (std::find(accepted.begin(), accepted.end(), ex->status) == accepted.end()) {
    return std::unexpected(Error("API error (status " + std::to_string(ex->status) + "): " + ex->body));
  }
  if (ex->body_error) return std::unexpected(Error::Wrap("failed to decode response", *ex->body_error));
  Result<T> parsed = parse(ex->body);
  if (!parsed) return std::unexpected(Error::Wrap("failed to decode response", parsed.error()));
  return parsed;
}

}  // namespace

Result<std::optional<RepositoryResponse>> Client::GetRepository(std::string_view id) const {
  std::string path = std::string(kRepositoriesPath) + "/" + std::string(id);
  Result<Exchange> ex = state_->Perform(path, nullptr);
  if (ex && ex->not_found) return std::optional<RepositoryResponse>();
  Result<RepositoryResponse> r = finish<RepositoryResponse>(ex, {200}, ParseRepositoryResponse);
  if (!r) return std::unexpected(r.error());
  return std::optional<RepositoryResponse>(std::move(*r));
}

Result<RepositoryResponse> Client::RegisterRepository(const models::Repository& repo) const {
  std::string body = MarshalRegisterRepositoryRequest(ToRegisterRequest(repo));
  return finish<RepositoryResponse>(state_->Perform(kRepositoriesPath, &body), {200, 201}, ParseRepositoryResponse);
}

Result<PushCommitsResponse> Client::PushCommits(std::string_view repository_id,
                                                std::span<const models::Commit> commits) const {
  std::string body = MarshalPushCommits(repository_id, commits);
  return finish<PushCommitsResponse>(state_->Perform(kPushPath, &body), {200}, ParsePushCommitsResponse);
}

}  // namespace quorvix::api
