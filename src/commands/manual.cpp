/*
 * Builds the hand-written part of the manual page as data: a date, a source string and titled
 * sections, each a list of paragraphs, tagged entries and literal blocks. Nothing is laid out or
 * printed here; the caller gets the finished structure. Only the date, the version and the default
 * endpoint are filled in. The rest is fixed prose about how other code behaves, which no compiler
 * checks, so a change to a flag, variable, exit status or lookup order needs an edit here too.
 */
#include "commands/manual.h"

#include "config/config.h"

#ifndef QUORVIX_VERSION
// Used only when the build does not define the macro. A build that does must pass a quoted string,
// because the value is appended to a std::string below; a bare 1.2 would be a double and would not
// compile.
#define QUORVIX_VERSION "dev"
#endif

namespace quorvix::commands {

// Checks nothing and does no input or output: an empty `date` is passed on as it is. Each call
// builds a new page that the caller owns.
cli::ManPageInfo ManualPageInfo(std::string date) {
  using cli::ManLiteral;
  using cli::ManParagraph;
  using cli::ManTagged;
  // Taken from the configuration's own constant, so that the default named in the prose and the
  // one in the sample file follow it when it changes. It is a std::string because both places join
  // it to literals with +.
  const std::string endpoint(config::kDefaultAPIBaseURL);

  cli::ManPageInfo info;
  // `date` is the function's own copy, so it can be moved from; it must not be read after this
  // line.
  info.date = std::move(date);
  // The std::string on the left makes the + compile, since two literals cannot be added. With the
  // fallback version the result is "quorvix dev".
  info.source = std::string("quorvix ") + QUORVIX_VERSION;

  // The first paragraph sets the precedence that the entries after it rely on: with QUORVIX_TOKEN
  // set and auth_token in the file, the variable wins. Keep the sources in that order here. The
  // literal block is a two-line YAML sample, its line break written as \n, and its token is only a
  // placeholder.
  info.sections.push_back({"Configuration",
                           {
                               ManParagraph("push needs a bearer token and the API base URL of the service. Each "
                                            "is taken from the first of these sources that sets it: the "
                                            "environment, the configuration file, the default."),
                               ManTagged("QUORVIX_AUTH_TOKEN, QUORVIX_TOKEN",
                                         "The bearer token; QUORVIX_AUTH_TOKEN wins over QUORVIX_TOKEN. White space "
                                         "around a token is dropped, and a variable set to an empty text (or only "
                                         "white space) counts as unset."),
                               ManTagged("QUORVIX_API_ENDPOINT", "The API base URL (default " + endpoint + ")."),
                               ManTagged("~/.quorvix/config.yaml",
                                         "Without --config, the first of config.json, config.toml, config.yaml, "
                                         "config.yml, config.properties, config.props, config.prop, config.hcl, "
                                         "config.tfvars, config.dotenv, config.env, config.ini and config found in "
                                         "~/.quorvix is read, in the format its extension names as for --config "
                                         "(YAML for the other names)."),
                               ManTagged("--config FILE",
                                         "Reads FILE instead: YAML for .yaml and .yml, JSON for .json, TOML for "
                                         ".toml, NAME=value lines for .env and .dotenv. A FILE that does not exist "
                                         "is an error."),
                               ManParagraph("A configuration file that cannot be read or parsed (or is of another "
                                            "type) is named in a warning on standard error and left out; the "
                                            "environment and the defaults still apply."),
                               ManParagraph("The file's keys are api_endpoint and auth_token, in any letter case:"),
                               ManLiteral("api_endpoint: " + endpoint + "\nauth_token: your-token"),
                               ManParagraph("push -v shows which sources were used and the endpoint, never the "
                                            "token. The token travels only in the Authorization header, over TLS "
                                            "verified against the system's certificates (SSL_CERT_FILE and "
                                            "SSL_CERT_DIR override them); proxies come from the usual variables."),
                               ManParagraph("The banner and the command overview are coloured only when standard "
                                            "output is a terminal and TERM is not dumb."),
                               ManTagged("NO_COLOR", "When set and not empty, no colour at all."),
                               ManTagged("CLICOLOR_FORCE",
                                         "When set, not empty and not 0, colour even through a pipe or into a file "
                                         "(NO_COLOR still wins)."),
                           }});
  // Both addresses in the ID example come down to org/repo on github.com, which is why they share
  // an ID. The order of the branch rules is their meaning, as the first match names the commit.
  // GITHUB_REF_NAME carries the refs/heads condition because GitHub sets it for tags as well, and
  // for a pull request it names the merge ref, so GITHUB_HEAD_REF comes before it.
  info.sections.push_back(
      {"Repository and branches",
       {
           ManParagraph("init checks the set-up (the repository, the token, the service) and registers the "
                        "repository with the service; push registers it too when it is not yet. Neither writes "
                        "anything locally."),
           ManParagraph("The repository ID is the version 5 UUID (URL namespace) of the repository's address: the "
                        "URL of the remote that HEAD's branch tracks, else origin, else the first remote, without "
                        "its scheme, user information, default port and trailing .git and / (so "
                        "git@github.com:org/repo.git and https://github.com/org/repo give one ID). Without a "
                        "remote it is the path of the main work tree. Every clone and work tree of a repository "
                        "is thus one repository on the service; push -v and status tell where the ID comes from."),
           ManParagraph("A commit's branch is the first branch holding it: the remote's default branch "
                        "(refs/remotes/origin/HEAD) or else the checked-out one first, then the other local "
                        "branches; a commit no local branch holds takes a remote-tracking branch, named without "
                        "its remote (origin/main is main), each remote's default first. With HEAD detached, the "
                        "branch the CI says it builds names the commits reachable from HEAD, after the remote's "
                        "default branch:"),
           ManTagged("GITHUB_HEAD_REF, GITHUB_REF_NAME",
                     "GitHub Actions: the pull request's branch, else GITHUB_REF_NAME when GITHUB_REF is a "
                     "branch (refs/heads/...)."),
           ManTagged("CI_COMMIT_BRANCH", "GitLab CI."),
           ManTagged("BUILDKITE_BRANCH, CIRCLE_BRANCH, BRANCH_NAME", "Buildkite, CircleCI, Jenkins."),
       }});
  // A shell reports death by a signal as 128 plus its number: SIGINT is 2, giving 130, and SIGTERM
  // is 15, giving 143. This holds only while interrupt handling ends the process by the signal
  // itself; a handler that called exit(1) would make the paragraph untrue.
  info.sections.push_back({"Exit status",
                           {
                               ManTagged("0", "Success, and after help or the version."),
                               ManTagged("1",
                                         "An error, whose message is written once to standard error; after a "
                                         "mistake in the command line (an unknown command, flag or help topic, a "
                                         "bad flag value, a word a command does not take) the usage follows."),
                               ManParagraph("Interrupted by SIGINT or SIGTERM, the process ends as that signal "
                                            "ends it (status 130 or 143 in the shell)."),
                           }});
  // Each tag is a whole command line as typed in a shell, which expands the ~ and handles the
  // redirection. The flags must match the commands' options: scan's -v adds the branches and tags,
  // while push's -f makes it forget the last synced commit, so that the plan covers the whole
  // history again.
  info.sections.push_back(
      {"Examples",
       {
           ManTagged("quorvix scan -v",
                     "Summarises the history reachable from HEAD of the repository in the "
                     "current directory, with its branches and tags."),
           ManTagged("quorvix scan ~/src/app", "The same for another repository."),
           ManTagged("QUORVIX_TOKEN=... quorvix push", "Uploads the commits that the service does not hold yet."),
           ManTagged("quorvix push -f -v",
                     "Uploads every commit again, and tells which "
                     "configuration and endpoint it uses."),
           ManTagged("quorvix completion bash > ~/.local/share/bash-completion/completions/quorvix",
                     "Completes quorvix in every new bash (an installed quorvix needs "
                     "nothing of the kind)."),
       }});
  // Last, as is usual in manual pages; the 1 is the manual section for user commands.
  info.sections.push_back({"See also", {ManParagraph("git(1)")}});
  return info;
}

}  // namespace quorvix::commands
