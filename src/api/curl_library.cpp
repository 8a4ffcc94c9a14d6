/*
 * Holds one table of pointers to the linked libcurl's functions. LoadCurl runs the global
 * initialisation once, even when threads race, and hands its stored outcome to each caller, so a
 * failure is remembered and not tried again. Curl returns the table without checking that outcome.
 */
#include "api/curl_library.h"

#include <mutex>
#include <string>

namespace quorvix::api {

namespace {

// Filled by position: the order must match CurlApi's fields.
const CurlApi api{&curl_global_init,  &curl_easy_init,      &curl_easy_setopt, &curl_easy_getinfo, &curl_easy_perform,
                  &curl_easy_cleanup, &curl_easy_strerror,  &curl_share_init,  &curl_share_setopt, &curl_share_cleanup,
                  &curl_slist_append, &curl_slist_free_all, &curl_free,        &curl_url,          &curl_url_set,
                  &curl_url_get,      &curl_url_cleanup,    &curl_url_strerror};

Result<const CurlApi*> load() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    return Fail(std::string("cannot initialise libcurl: ") + curl_easy_strerror(code), ErrorCode::Unsupported);
  }
  return &api;
}

}  // namespace

Result<const CurlApi*> LoadCurl() {
  static std::once_flag once;
  static Result<const CurlApi*> loaded = std::unexpected(Error("libcurl not initialised"));
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

const CurlApi& Curl() { return api; }

}  // namespace quorvix::api
