#include "support/url.h"

#include <algorithm>

#include "support/strings.h"

namespace quorvix {

std::string RedactUrlPassword(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t authority = scheme_end + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  if (authority_end == authority) return std::string(url);
  const size_t at = url.rfind('@', authority_end - 1);
  if (at == std::string_view::npos || at < authority) return std::string(url);
  const size_t colon = url.find(':', authority);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

}  // namespace quorvix

namespace quorvix {

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string PublicRemoteUrl(std::string_view url) {
  size_t authority = 0;
  if (StartsWithNoCase(url, "https://")) {
    authority = 8;
  } else if (StartsWithNoCase(url, "http://")) {
    authority = 7;
  } else {
    return RedactUrlPassword(url);
  }
  // The user information ends at the last '@' before the path. A '?' or '#' in a
  // token must not end it early, or part of the token would stay.
  const size_t path = std::min(url.find('/', authority), url.size());
  const size_t at = url.substr(authority, path - authority).rfind('@');
  const size_t host = at == std::string_view::npos ? authority : authority + at + 1;
  std::string_view rest = url.substr(host);
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  return std::string(url.substr(0, authority)) + std::string(rest);
}

}  // namespace quorvix
