/*
 * Recognizes a partial clone from its configuration and either has git fetch what its filter left
 * out or words the advice to do so. The remote's name found by PromisorRemote is handed to the
 * other functions, which expect it not to be empty. RefetchCommand is the one source of the
 * argument list, so the command that is run and the one shown to the user stay in step.
 */
#include "collect/partial_clone.h"

#include <cerrno>

#include "repo/config_file.h"
#include "support/platform.h"

namespace quorvix::collect {

std::string PromisorRemote(const repo::GitRepository& repo) {
  auto config = repo.Config();
  if (!config) return "";
  if (auto ext = repo::LastEntry(*config, "extensions.partialclone"); ext && !ext->value.empty()) return ext->value;
  constexpr std::string_view kSuffix = ".promisor";
  for (const repo::ConfigEntry& e : *config) {
    // The size test keeps the subtraction below from wrapping: "remote.promisor" passes both name
    // tests because they share its dot, yet has 15 characters where 7 + 9 are taken off.
    // "remote.origin.promisor" has 22, which leaves the 6 of "origin".
    if (!e.name.starts_with("remote.") || !e.name.ends_with(kSuffix) || e.name.size() <= 7 + kSuffix.size()) continue;
    const std::string name = e.name.substr(7, e.name.size() - 7 - kSuffix.size());
    // The last entry of that name decides, so a later false overrides an earlier true; a value
    // that is no boolean counts as false.
    if (auto last = repo::LastEntry(*config, e.name); last && repo::ConfigBool(*last).value_or(false)) return name;
  }
  return "";
}

std::vector<std::string> RefetchCommand(const repo::GitRepository& repo, const std::string& remote) {
  // The filter is switched off for this one fetch only; later fetches keep it.
  // Each text is one argument: the remote's name comes from the repository's
  // configuration and must never be read as an option.
  return {"git",     "--git-dir=" + repo.common_dir(),
          "-c",      "remote." + remote + ".partialclonefilter=",
          "fetch",   "--refetch",
          "--quiet", "--",
          remote};
}

Status FetchPromisedObjects(const repo::GitRepository& repo, const std::string& remote) {
  auto status = platform::RunProgram(RefetchCommand(repo, remote));
  if (!status) {
    // An error here means that git did not run at all; a fetch that ran and failed shows in the
    // exit status below.
    if (status.error() == ENOENT) {
      return Fail("cannot fetch the partial clone's missing objects: git is not on the PATH", ErrorCode::NotFound);
    }
    return Fail(
        "cannot fetch the partial clone's missing objects: cannot run git: " + platform::ErrorText(status.error()),
        ErrorCode::IO);
  }
  if (*status != 0) {
    return Fail("cannot fetch the partial clone's missing objects: git fetch --refetch from '" + remote +
                    "' ended with status " + std::to_string(*status),
                ErrorCode::IO);
  }
  return {};
}

std::string PartialCloneAdvice(const repo::GitRepository& repo, const std::string& remote) {
  std::string command;
  for (const std::string& word : RefetchCommand(repo, remote)) {
    // Without --git-dir the shown command acts on the repository it is typed in.
    if (word == "--quiet" || word.starts_with("--git-dir=")) continue;
    // A remote called "my remote" is shown as 'my remote', so that a shell keeps it as one
    // argument.
    const bool plain = !word.empty() && word.find_first_of(" \t'\"\\$`") == std::string::npos;
    command += (command.empty() ? "" : " ") + (plain ? word : "'" + word + "'");
  }
  return "this is a partial clone: its remote '" + remote +
         "' holds the objects its filter left out, which git fetches when it needs them and quorvix does not. "
         "Make the history readable with '" +
         command +
         "' (it downloads every object of the history once, about what a full clone downloads), or set "
         "QUORVIX_FETCH_MISSING=1 to let quorvix run that git command first";
}

}  // namespace quorvix::collect
