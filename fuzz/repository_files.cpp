// The small files an open reads, from the input (pieces between NUL bytes): HEAD,
// a loose reference, alternates, shallow, a linked work tree's `.git` file,
// commondir and HEAD, and the configuration. Opening, resolving HEAD, listing
// references and remotes never crash or hang, whatever they say.

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "repo/repository.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  using quorvix::repo::GitRepository;
  std::vector<std::string> piece = qxfuzz::SplitOnNul(qxfuzz::Text(data, size));
  piece.resize(8);
  const std::string top = qxfuzz::ScratchDir() + "/t";
  fs::remove_all(top);
  const std::string git = top + "/r/.git";
  fs::create_directories(git + "/objects/info");
  fs::create_directories(git + "/refs/heads");
  fs::create_directories(git + "/worktrees/x");
  fs::create_directories(top + "/wt");
  qxfuzz::WriteWholeFile(git + "/HEAD", piece[0]);
  qxfuzz::WriteWholeFile(git + "/refs/heads/main", piece[1]);
  qxfuzz::WriteWholeFile(git + "/objects/info/alternates", piece[2]);
  qxfuzz::WriteWholeFile(git + "/shallow", piece[3]);
  qxfuzz::WriteWholeFile(top + "/wt/.git", piece[4]);
  qxfuzz::WriteWholeFile(git + "/worktrees/x/commondir", piece[5]);
  qxfuzz::WriteWholeFile(git + "/worktrees/x/HEAD", piece[6]);
  qxfuzz::WriteWholeFile(git + "/config", piece[7]);

  quorvix::repo::DiscoveryOptions options;
  options.ceiling_dirs = {top};  // the search never leaves the scratch directory
  for (const std::string& start : {top + "/r", top + "/wt"}) {
    auto repo = GitRepository::Open(start, options);
    if (!repo) continue;
    (void)repo->ResolveHead();
    (void)repo->References();
    (void)repo->Remotes();
    (void)repo->MainWorkTree();
    (void)repo->Graph();
    if (auto head = repo->ResolveHead()) (void)repo->ReadCommit(head->hash);
  }
  return 0;
}
