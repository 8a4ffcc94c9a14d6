#pragma once

// libcurl's functions as the transport and the endpoint check call them. The
// library is linked in on every platform; it (and the TLS stack under it) is
// initialised only when a client is made, so that what sends nothing
// (--version, help, scan) starts without that cost.

#include <curl/curl.h>

#include "support/error.h"

namespace quorvix::api {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_free) free;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_strerror) url_strerror;
};

// The library's functions, initialised (curl_global_init) by the first call;
// an error when the initialisation fails.
Result<const CurlApi*> LoadCurl();

// The functions, once LoadCurl has succeeded.
const CurlApi& Curl();

}  // namespace quorvix::api
