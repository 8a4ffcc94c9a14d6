// A repository's configuration file, parsed by our own reader: whatever the
// bytes, no crash, and names never hold a line feed.

#include "fuzz_util.h"
#include "repo/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = quorvix::repo::ParseConfig(qxfuzz::Text(data, size));
  if (!entries) return 0;
  for (const quorvix::repo::ConfigEntry& e : *entries) {
    QXFUZZ_CHECK(e.name.find('\n') == std::string::npos);
    QXFUZZ_CHECK(e.has_value || e.value.empty());
    (void)quorvix::repo::ConfigBool(e);
    (void)quorvix::repo::ConfigInt(e);
  }
  return 0;
}
