// Commit objects: header lines, continuations, signatures, the message.

#include "fuzz_util.h"
#include "repo/commit.h"
#include "support/instant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto commit = quorvix::repo::ParseCommit(qxfuzz::Text(data, size));
  if (commit) {
    // What the scanner does with the fields next.
    (void)quorvix::FormatDate(commit->author.when);
    (void)quorvix::FormatDate(commit->committer.when);
    for (const auto& p : commit->parents) QXFUZZ_CHECK(p.Hex().size() == 40);
    QXFUZZ_CHECK(commit->message.size() <= size);
  }
  return 0;
}
