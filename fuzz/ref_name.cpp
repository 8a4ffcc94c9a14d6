// Reference names: a name that passes the check may become a path below the
// administrative directory, so it must never climb out of it.

#include "fuzz_util.h"
#include "repo/refs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name = qxfuzz::Text(data, size);
  (void)quorvix::repo::ShortName(name);
  if (!quorvix::repo::IsValidReferenceName(name)) return 0;
  if (name == "HEAD") return 0;
  QXFUZZ_CHECK(name.starts_with("refs/"));
  QXFUZZ_CHECK(name.find('\0') == std::string_view::npos);
  QXFUZZ_CHECK(name.find('\\') == std::string_view::npos);
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    QXFUZZ_CHECK(!part.empty() && part != "." && part != "..");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return 0;
}
