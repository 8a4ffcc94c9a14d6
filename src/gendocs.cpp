// Build-time generator of the installed documentation: the manual page and the
// shell completion files, from the same command tree that the tool runs.
//
//   quorvix_docs OUTDIR DATE   writes quorvix.1, quorvix.bash, _quorvix, quorvix.fish

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/completion.h"
#include "cli/manpage.h"
#include "commands/app.h"
#include "commands/manual.h"
#include "support/paths.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "quorvix_docs: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quorvix_docs OUTDIR DATE\n";
    return 2;
  }
  const std::string dir = argv[1];
  auto root = quorvix::commands::NewRootCommand();
  root->InitDefaultCommands();
  const std::string name = root->Name();
  // What "completion SHELL" prints, descriptions included.
  bool ok =
      writeFile(quorvix::JoinPath(dir, name + ".1"), cli::ManPage(*root, quorvix::commands::ManualPageInfo(argv[2])));
  ok = writeFile(quorvix::JoinPath(dir, name + ".bash"), cli::BashCompletionScript(name, true)) && ok;
  ok = writeFile(quorvix::JoinPath(dir, "_" + name), cli::ZshCompletionScript(name, true)) && ok;
  ok = writeFile(quorvix::JoinPath(dir, name + ".fish"), cli::FishCompletionScript(name, true)) && ok;
  return ok ? 0 : 1;
}
