#pragma once

// Shared pieces of the fuzz targets: the input as text, and a scratch directory
// for readers that take a path.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qxfuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// One directory per process, left behind on exit (the fuzzer may be killed).
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string tmpl = "/tmp/qxfuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    return tmpl;
  }();
  return dir;
}

inline void WriteWholeFile(const std::string& path, std::string_view content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size()) abort();
  std::fclose(f);
}

// Pieces of the input between NUL bytes.
inline std::vector<std::string> SplitOnNul(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nul = s.find('\0', start);
    out.emplace_back(s.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return out;
}

// A finding that is not a crash: an invariant that does not hold.
#define QXFUZZ_CHECK(cond)                                                           \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                       \
    }                                                                                \
  } while (0)

}  // namespace qxfuzz
