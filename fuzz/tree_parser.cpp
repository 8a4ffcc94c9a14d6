// Tree objects: modes, names, raw hashes.

#include "fuzz_util.h"
#include "repo/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = quorvix::repo::ParseTree(qxfuzz::Text(data, size));
  if (entries) {
    size_t total = 0;
    for (const auto& e : *entries) {
      QXFUZZ_CHECK(!e.name.empty() && e.name.find('/') == std::string::npos);
      total += 1 + 1 + e.name.size() + 1 + 20;  // at least a mode digit, a space, the name, NUL, the hash
    }
    QXFUZZ_CHECK(total <= size);
  }
  return 0;
}
