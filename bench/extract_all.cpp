// The extraction behind `push`, without the network: opens a repository, extracts
// every commit reachable from HEAD and prints a digest of the records, so that two
// builds can be compared for identical results as well as timed.
//
//   extract_all REPOSITORY [--dump]
//
// --dump prints one line per commit and per file instead of the digest.

#include <cstdio>
#include <cstring>
#include <string>

#include "collect/scanner.h"
#include "diffstat/line_diff.h"

namespace {

// FNV-1a over the fields, in order.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void Add(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;
  }
  void Add(int64_t v) { Add(std::to_string(v)); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: extract_all REPOSITORY [--dump]\n");
    return 2;
  }
  const bool dump = argc > 2 && std::strcmp(argv[2], "--dump") == 0;
  auto scanner = quorvix::collect::Scanner::NewScanner(argv[1]);
  if (!scanner) {
    std::fprintf(stderr, "%s\n", scanner.error().message().c_str());
    return 1;
  }
  auto commits = scanner->ExtractAllCommits();
  if (!commits) {
    std::fprintf(stderr, "%s\n", commits.error().message().c_str());
    return 1;
  }
  Digest d;
  int64_t files = 0, added = 0, deleted = 0;
  for (const auto& c : *commits) {
    d.Add(c.Hash);
    d.Add(c.Author.Name);
    d.Add(c.Author.Email);
    d.Add(c.Author.Timezone);
    d.Add(c.Committer.Name);
    d.Add(c.Committer.Email);
    d.Add(c.Message);
    d.Add(c.Date.unix_seconds());
    d.Add(c.Date.offset_seconds());
    for (const auto& p : c.ParentHashes) d.Add(p);
    d.Add(c.Branch);
    for (const auto& t : c.Tags) d.Add(t);
    d.Add(c.FilesChanged);
    d.Add(c.LinesAdded);
    d.Add(c.LinesDeleted);
    if (dump) {
      std::printf("%s %s %lld %lld\n", c.Hash.c_str(), c.Branch.c_str(), static_cast<long long>(c.LinesAdded),
                  static_cast<long long>(c.LinesDeleted));
    }
    for (const auto& f : c.Files) {
      d.Add(f.Path);
      // Only a rename has one: the digest of every other record stays as it was.
      if (!f.OldPath.empty()) d.Add(f.OldPath);
      d.Add(f.Status);
      d.Add(f.LinesAdded);
      d.Add(f.LinesDeleted);
      if (dump) {
        std::printf("\t%lld\t%lld\t%s%s%s\n", static_cast<long long>(f.LinesAdded),
                    static_cast<long long>(f.LinesDeleted), f.OldPath.c_str(), f.OldPath.empty() ? "" : " => ",
                    f.Path.c_str());
      }
    }
    files += c.FilesChanged;
    added += c.LinesAdded;
    deleted += c.LinesDeleted;
  }
  if (!dump) {
    std::printf("commits %zu files %lld added %lld deleted %lld digest %016llx\n", commits->size(),
                static_cast<long long>(files), static_cast<long long>(added), static_cast<long long>(deleted),
                static_cast<unsigned long long>(d.h));
  }
  // Differences counted by the cheaper method change the counts: say how many.
  std::fprintf(stderr, "line differences past their step budget: %llu\n",
               static_cast<unsigned long long>(quorvix::diffstat::PairsPastStepBudget()));
  return 0;
}
