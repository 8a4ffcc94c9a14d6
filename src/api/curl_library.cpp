#include "api/curl_library.h"

#include <mutex>
#include <string>

#include "support/platform.h"

namespace quorvix::api {

namespace {

#ifndef _WIN32
// The ABI's soname: libcurl 7 and 8 keep it.
constexpr const char* kCurlLibrary = "libcurl.so.4";

template <typename F>
bool bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(platform::SharedLibrarySymbol(library, name));
  return out != nullptr;
}
#endif

CurlApi api;

Result<const CurlApi*> load() {
#ifdef _WIN32
  api = CurlApi{&curl_global_init,  &curl_easy_init,      &curl_easy_setopt, &curl_easy_getinfo, &curl_easy_perform,
                &curl_easy_cleanup, &curl_easy_strerror,  &curl_share_init,  &curl_share_setopt, &curl_share_cleanup,
                &curl_slist_append, &curl_slist_free_all, &curl_free,        &curl_url,          &curl_url_set,
                &curl_url_get,      &curl_url_cleanup,    &curl_url_strerror};
#else
  auto library = platform::OpenSharedLibrary(kCurlLibrary);
  if (!library) {
    return Fail("cannot load libcurl, which sending needs (install libcurl4): " + library.error(),
                ErrorCode::Unsupported);
  }
  void* l = *library;
  const bool complete =
      bind(l, "curl_global_init", api.global_init) && bind(l, "curl_easy_init", api.easy_init) &&
      bind(l, "curl_easy_setopt", api.easy_setopt) && bind(l, "curl_easy_getinfo", api.easy_getinfo) &&
      bind(l, "curl_easy_perform", api.easy_perform) && bind(l, "curl_easy_cleanup", api.easy_cleanup) &&
      bind(l, "curl_easy_strerror", api.easy_strerror) && bind(l, "curl_share_init", api.share_init) &&
      bind(l, "curl_share_setopt", api.share_setopt) && bind(l, "curl_share_cleanup", api.share_cleanup) &&
      bind(l, "curl_slist_append", api.slist_append) && bind(l, "curl_slist_free_all", api.slist_free_all) &&
      bind(l, "curl_free", api.free) && bind(l, "curl_url", api.url) && bind(l, "curl_url_set", api.url_set) &&
      bind(l, "curl_url_get", api.url_get) && bind(l, "curl_url_cleanup", api.url_cleanup) &&
      bind(l, "curl_url_strerror", api.url_strerror);
  if (!complete) {
    return Fail(
        std::string("cannot use ") + kCurlLibrary + ": it lacks functions sending needs (libcurl 7.85 or later)",
        ErrorCode::Unsupported);
  }
#endif
  api.global_init(CURL_GLOBAL_DEFAULT);
  return &api;
}

}  // namespace

Result<const CurlApi*> LoadCurl() {
  static std::once_flag once;
  static Result<const CurlApi*> loaded = std::unexpected(Error("libcurl not loaded"));
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

const CurlApi& Curl() { return api; }

}  // namespace quorvix::api
