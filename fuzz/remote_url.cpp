// Remote URLs as shown and uploaded: an http(s) URL never keeps user
// information, a query or a fragment.

#include "fuzz_util.h"
#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url = qxfuzz::Text(data, size);
  std::string shown = quorvix::PublicRemoteUrl(url);
  std::string lower;
  for (char c : shown.substr(0, 8)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.starts_with("https://") || lower.starts_with("http://")) {
    size_t authority = lower.starts_with("https://") ? 8 : 7;
    std::string_view host = std::string_view(shown).substr(authority);
    host = host.substr(0, host.find('/'));
    QXFUZZ_CHECK(host.find('@') == std::string_view::npos);
    QXFUZZ_CHECK(shown.find_first_of("?#") == std::string::npos);
  }
  return 0;
}
