// safe.directory's matching (values against a repository's real path) and git's
// command-line configuration from the environment, which can carry it. Pieces
// between NUL bytes: the values, then the variables' values.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "repo/ownership.h"

// A piece equal to "--" divides the input: what stands before it becomes safe.directory values for
// DeclaredSafe, what follows becomes the environment that CommandLineConfig reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  using quorvix::repo::ConfigEntry;
  const std::string top = qxfuzz::ScratchDir() + "/safe";
  // Made once per process, at the first input; canonical below throws when the path does not
  // exist, so this has to run before it.
  static const bool made = [&] {
    fs::create_directories(top + "/home/repo/sub");
    fs::create_directories(top + "/other");
    return true;
  }();
  (void)made;
  const std::string repo = fs::canonical(top + "/home/repo").string();
  const std::vector<std::string> piece = qxfuzz::SplitOnNul(qxfuzz::Text(data, size));

  std::vector<ConfigEntry> entries;
  size_t i = 0;
  for (; i < piece.size() && piece[i] != "--"; ++i) {
    std::string value = piece[i];
    // Values about the scratch directory as often as about anywhere else.
    if (value.starts_with("@")) value = top + value.substr(1);
    // The last member is false only for an empty piece at an odd position, so empty values occur
    // with both settings.
    entries.push_back({"safe.directory", value, !piece[i].empty() || i % 2 == 0});
  }
  const bool safe = quorvix::repo::DeclaredSafe(entries, repo, top + "/home", top + "/home/repo/sub");
  (void)safe;
  auto all = entries;
  all.push_back({"safe.directory", "*", true});
  // Whatever the input declared, a final "*" must accept the repository, and an empty value after
  // it must take that back; the order of the two additions matters.
  QXFUZZ_CHECK(quorvix::repo::DeclaredSafe(all, repo, top + "/home", top));
  all.push_back({"safe.directory", "", true});
  QXFUZZ_CHECK(!quorvix::repo::DeclaredSafe(all, repo, top + "/home", top));

  // The rest: GIT_CONFIG_COUNT, GIT_CONFIG_PARAMETERS, then keys and values in turn.
  std::map<std::string, std::string> env;
  // Without a "--" piece, i equals piece.size(); the min then keeps the start at the end and rest
  // comes out empty.
  std::vector<std::string> rest(piece.begin() + static_cast<long>(std::min(i + 1, piece.size())), piece.end());
  rest.resize(std::max<size_t>(rest.size(), 2));
  if (!rest[0].empty()) env["GIT_CONFIG_COUNT"] = rest[0];
  if (!rest[1].empty()) env["GIT_CONFIG_PARAMETERS"] = rest[1];
  for (size_t k = 2; k + 1 < rest.size(); k += 2) {
    // Pairs are numbered from zero: k = 2 gives KEY_0 and k = 4 gives KEY_1. A last key without a
    // value is dropped.
    env["GIT_CONFIG_KEY_" + std::to_string((k - 2) / 2)] = rest[k];
    env["GIT_CONFIG_VALUE_" + std::to_string((k - 2) / 2)] = rest[k + 1];
  }
  auto parsed = quorvix::repo::CommandLineConfig([&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  if (parsed) {
    for (const ConfigEntry& e : *parsed) {
      // For "a.b.c" first is 1 and last is 3: something must stand before the first dot and after
      // the last, and the part before the first holds no capitals.
      const size_t first = e.name.find('.'), last = e.name.rfind('.');
      QXFUZZ_CHECK(first != std::string::npos && first > 0 && last + 1 < e.name.size());
      for (size_t c = 0; c < first; ++c) QXFUZZ_CHECK(!std::isupper(static_cast<unsigned char>(e.name[c])));
    }
  }
  return 0;
}
