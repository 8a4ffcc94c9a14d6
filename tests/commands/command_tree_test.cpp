// Black-box tests of the command tree: the built binary's standard output,
// standard error and exit status, byte for byte.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "commands/app.h"
#include "common/testutil.h"

namespace {

using qxtest::RunQuorvix;

// The help texts are assembled from one another before the tests run, in the order they are
// defined here. A constant must therefore stand below those it uses: kGlobalFlags, for one, must
// come before kScanHelp, whose initializer calls simpleUsage, which reads it.
const std::string kRootLong =
    "quorvix is a Git data collector that extracts complete repository history\n"
    "and pushes it to Quorvix Cloud for analytics and visualization.\n"
    "\n"
    "This tool does NOT analyze or filter data locally - it simply collects\n"
    "all Git commits, authors, files, and changes, then uploads them to the cloud\n"
    "where powerful analytics and filtering happen.\n";

// The push line is worded differently in kOverview ("Push repository data to Quorvix Cloud"), so a
// change of a command's short description may need both texts edited.
const std::string kCommandList =
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  help        Help about any command\n"
    "  init        Initialize repository for Quorvix tracking\n"
    "  push        Extract and push all repository data to Quorvix Cloud\n"
    "  scan        Scan repository and show summary\n"
    "  status      Check repository sync status\n";

// Adjacent literals join before the first +, and that + compiles because kCommandList is a
// std::string. A usage error prints this block without kRootLong.
const std::string kRootUsage =
    "Usage:\n"
    "  quorvix [flags]\n"
    "  quorvix [command]\n"
    "\n" +
    kCommandList +
    "\n"
    "Flags:\n"
    "      --config string   config file (default is $HOME/.quorvix/config.yaml)\n"
    "  -h, --help            help for quorvix\n"
    "  -v, --verbose         verbose output\n"
    "      --version         version for quorvix\n"
    "\n"
    "Use \"quorvix [command] --help\" for more information about a command.\n";

const std::string kRootHelp = kRootLong + "\n" + kRootUsage;

// --help is missing because each command lists its own, and --version because it belongs to the
// root alone: "scan --version" is expected to fail as an unknown flag.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "      --config string   config file (default is $HOME/.quorvix/config.yaml)\n"
    "  -v, --verbose         verbose output\n";

// Fits only a command whose sole flag of its own is --help, since the column after the flag is
// fixed at three spaces. The `use` text carries the arguments and `name` does not: "scan [path]"
// and "scan" give "quorvix scan [path] [flags]" and "help for scan".
std::string simpleUsage(const std::string& use, const std::string& name) {
  return "Usage:\n  quorvix " + use + " [flags]\n\nFlags:\n  -h, --help   help for " + name + "\n\n" + kGlobalFlags;
}

const std::string kScanHelp =
    "Scan the Git repository and display a summary of what will be collected.\n"
    "This is a read-only operation that shows repository statistics without uploading data.\n"
    "\n" +
    simpleUsage("scan [path]", "scan");

// Written out rather than built by simpleUsage because --force is the longest flag and sets the
// column: it is followed by three spaces, and --help by four. The block is kept apart from
// kPushHelp, which puts the long description in front of it.
const std::string kPushUsage =
    "Usage:\n"
    "  quorvix push [flags]\n"
    "\n"
    "Flags:\n"
    "  -f, --force   force full re-upload of all data\n"
    "  -h, --help    help for push\n"
    "\n" +
    kGlobalFlags;

const std::string kPushHelp =
    "Extract all Git commit history and push it to Quorvix Cloud.\n"
    "This uploads ALL commits, authors, files, and changes to the cloud platform\n"
    "where you can analyze and filter the data.\n"
    "\n" +
    kPushUsage;

const std::string kInitHelp =
    "Initialize the current Git repository for Quorvix tracking.\n"
    "This checks the set-up (the repository, the API token, the service) and registers\n"
    "the repository with Quorvix Cloud. It writes nothing locally.\n"
    "\n" +
    simpleUsage("init", "init");

const std::string kStatusHelp =
    "Check the sync status of the current repository with Quorvix Cloud.\n"
    "Shows last sync time, number of commits synced, and pending commits.\n"
    "\n" +
    simpleUsage("status", "status");

// The usage shows "[command]" but no "[flags]" line, unlike the root's. Running "completion"
// without a shell prints this text on standard output and exits with 0, as the table below
// expects.
const std::string kCompletionHelp =
    "Generate the autocompletion script for quorvix for the specified shell.\n"
    "See each sub-command's help for details on how to use the generated script.\n"
    "\n"
    "Usage:\n"
    "  quorvix completion [command]\n"
    "\n"
    "Available Commands:\n"
    "  bash        Generate the autocompletion script for bash\n"
    "  fish        Generate the autocompletion script for fish\n"
    "  powershell  Generate the autocompletion script for powershell\n"
    "  zsh         Generate the autocompletion script for zsh\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for completion\n"
    "\n" +
    kGlobalFlags +
    "\n"
    "Use \"quorvix completion [command] --help\" for more information about a command.\n";

// An unknown command: the message once, then the hint to the help of the command it was tried on.
std::string unknownCommand(const std::string& word, const std::string& suggestions,
                           const std::string& path = "quorvix") {
  // The newline before "Run" ends the message line when there are no suggestions. After
  // didYouMean's text, which already ends in a newline, it makes a blank line: "sacn" gives the
  // message, a blank line, "Did you mean this?", a tab and "scan", a blank line, then the hint.
  return "Error: unknown command \"" + word + "\" for \"" + path + "\"" + suggestions + "\nRun '" + path +
         " --help' for usage.\n";
}

// The leading newlines let the text follow the message directly. Names are compared in the order
// given, so pass them as the program prints them, which need not be alphabetical: "tcsh" expects
// bash, zsh, fish.
std::string didYouMean(const std::vector<std::string>& names) {
  std::string s = "\n\nDid you mean this?\n";
  for (const auto& n : names) s += "\t" + n + "\n";
  return s;
}

// The usage block of the command that `path` names, as the command tree renders it
// (the help texts above pin its words).
std::string usage(const std::vector<std::string>& path) {
  // The tree is built afresh in the test process, so flags parsed by an earlier run cannot show up
  // here. It owns the command found below, whose text has to be taken before root is destroyed.
  std::unique_ptr<cli::Command> root = quorvix::commands::NewRootCommand();
  root->InitDefaultCommands();
  cli::Command* command = root->Find(path).command;
  EXPECT_NE(command, nullptr) << testing::PrintToString(path);
  // ASSERT_NE cannot be used in a function that returns a value, so the failed expectation is
  // recorded and the null pointer is handled separately.
  if (command == nullptr) return "";
  // Both flags have to be in place before the text is rendered, as the expected blocks contain
  // their lines.
  command->InitDefaultHelpFlag();
  command->InitDefaultVersionFlag();
  return command->UsageText();
}

// A usage error (a flag, the arguments): the message once, then the usage block
// of the command that `path` names.
std::string failure(const std::string& message, const std::vector<std::string>& path = {}) {
  // No blank line separates the message from "Usage:". An empty path stands for the root, so
  // failure("unknown flag: --nope") ends in the root's block. Words given to init, push or status
  // take this form too, while an unknown word after "quorvix" or "quorvix completion" gets the
  // short hint of unknownCommand.
  return "Error: " + message + "\n" + usage(path);
}

// One run of the binary. Rows are filled by position, and swapping out and err would still
// compile.
struct Case {
  // The words after the program name.
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

TEST(CommandTree, TextsAndExitStatus) {
  // The version comes from the build (CMakeLists.txt's project version), nowhere else.
  const std::string version = "quorvix version " QUORVIX_VERSION "\n";
  // In these rows a success writes only to standard output and a failure only to standard error,
  // with status 1. Help wins over --version and over surplus arguments, and its place matters:
  // "--help scan" shows the root's help, "scan --help" that of scan. The suggestions fit a limit
  // of two edits, ignoring case, or a shared beginning: "tcsh" is two edits from bash, zsh and
  // fish, "cmd" at least three from each shell, and "s" begins both scan and status.
  const Case cases[] = {
      {{"--version"}, version, "", 0},
      {{"--version", "-v"}, version, "", 0},
      {{"--help"}, kRootHelp, "", 0},
      {{"-h"}, kRootHelp, "", 0},
      {{"help"}, kRootHelp, "", 0},
      {{"--help", "--version"}, kRootHelp, "", 0},
      {{"--help", "scan"}, kRootHelp, "", 0},
      {{"-h", "scan"}, kRootHelp, "", 0},
      {{"help", "scan"}, kScanHelp, "", 0},
      {{"scan", "--help"}, kScanHelp, "", 0},
      {{"scan", "-h", "extra"}, kScanHelp, "", 0},
      {{"push", "--help"}, kPushHelp, "", 0},
      {{"help", "push"}, kPushHelp, "", 0},
      {{"init", "-h"}, kInitHelp, "", 0},
      {{"help", "status"}, kStatusHelp, "", 0},
      {{"completion"}, kCompletionHelp, "", 0},
      {{"help", "completion"}, kCompletionHelp, "", 0},
      {{"completion", "--help"}, kCompletionHelp, "", 0},
      // A help topic is a command path: one that names no command is a usage error.
      {{"help", "nosuch"}, "", "Error: unknown help topic [`nosuch`]\nRun 'quorvix --help' for usage.\n", 1},
      {{"help", "nosuch", "two"},
       "",
       "Error: unknown help topic [`nosuch` `two`]\nRun 'quorvix --help' for usage.\n",
       1},
      {{"help", "scna"},
       "",
       "Error: unknown help topic [`scna`]" + didYouMean({"scan"}) + "\nRun 'quorvix --help' for usage.\n",
       1},
      {{"help", "completion", "tcsh"},
       "",
       "Error: unknown help topic [`completion` `tcsh`]" + didYouMean({"bash", "zsh", "fish"}) +
           "\nRun 'quorvix --help' for usage.\n",
       1},
      // So is a word where a command takes none, or a shell the completion does not know.
      {{"completion", "tcsh"},
       "",
       unknownCommand("tcsh", didYouMean({"bash", "zsh", "fish"}), "quorvix completion"),
       1},
      {{"completion", "cmd"}, "", unknownCommand("cmd", "", "quorvix completion"), 1},
      {{"completion", "zhs"}, "", unknownCommand("zhs", didYouMean({"zsh"}), "quorvix completion"), 1},
      {{"completion", "bash", "extra"},
       "",
       failure("unknown command \"extra\" for \"quorvix completion bash\"", {"completion", "bash"}),
       1},
      {{"scan", "a", "b"}, "", failure("accepts at most 1 arg(s), received 2", {"scan"}), 1},
      {{"status", "r6"}, "", failure("unknown command \"r6\" for \"quorvix status\"", {"status"}), 1},
      {{"init", "x"}, "", failure("unknown command \"x\" for \"quorvix init\"", {"init"}), 1},
      {{"push", "-f", "x"}, "", failure("unknown command \"x\" for \"quorvix push\"", {"push"}), 1},
      {{"--", "scan"},
       "",
       "Error: unknown command \"scan\" for \"quorvix\" (words after \"--\" are arguments, not commands)\n"
       "Run 'quorvix --help' for usage.\n",
       1},
      {{"sacn"}, "", unknownCommand("sacn", didYouMean({"scan"})), 1},
      {{"s"}, "", unknownCommand("s", didYouMean({"scan", "status"})), 1},
      {{"SCAN"}, "", unknownCommand("SCAN", didYouMean({"scan"})), 1},
      {{"xyz"}, "", unknownCommand("xyz", ""), 1},
      {{"-v", "pus", "-f"}, "", unknownCommand("pus", didYouMean({"push"})), 1},
      {{"comp"}, "", unknownCommand("comp", didYouMean({"completion"})), 1},
      {{"--nope"}, "", failure("unknown flag: --nope"), 1},
      {{"--nope=1"}, "", failure("unknown flag: --nope"), 1},
      {{"-x"}, "", failure("unknown shorthand flag: 'x' in -x"), 1},
      {{"push", "-fx"}, "", failure("unknown shorthand flag: 'x' in -fx", {"push"}), 1},
      {{"scan", "-f"}, "", failure("unknown shorthand flag: 'f' in -f", {"scan"}), 1},
      {{"--config"}, "", failure("flag needs an argument: --config"), 1},
      {{"init", "--config"}, "", failure("flag needs an argument: --config", {"init"}), 1},
      {{"--verbose=maybe"},
       "",
       failure(R"(invalid argument "maybe" for "-v, --verbose" flag: parsing "maybe": invalid syntax)"),
       1},
      {{"push", "--force=yes"},
       "",
       failure(R"(invalid argument "yes" for "-f, --force" flag: parsing "yes": invalid syntax)", {"push"}),
       1},
      {{"---x"}, "", failure("bad flag syntax: ---x"), 1},
      {{"--="}, "", failure("bad flag syntax: --="), 1},
      {{"scan", "--version"}, "", failure("unknown flag: --version", {"scan"}), 1},
  };
  // The one usage block no help text above shows.
  EXPECT_EQ(usage({"completion", "bash"}),
            "Usage:\n  quorvix completion bash [flags]\n\nFlags:\n  -h, --help              help for bash\n"
            "      --no-descriptions   disable completion descriptions\n\n" +
                kGlobalFlags);
  // Each row starts its own process, so rows do not depend on their order. The checks are EXPECTs,
  // so one wrong row does not hide the rest, and the label tells which arguments failed.
  for (const Case& c : cases) {
    qxtest::RunResult r = RunQuorvix(c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(r.status, c.status) << label;
  }
}

TEST(CommandTree, InitAndStatusOutsideAnyRepository) {
  // Both say that there is no repository to track, and where they looked; init creates nothing.
  qxtest::TempDir dir;
  // Shared by both commands below, so init and status must give the same reason, each behind its
  // own prefix.
  const std::string no_repository = "failed to open repository at '" + qxtest::ShownPath(dir.path()) +
                                    "': not a git repository (or any of the parent directories)";
  qxtest::RunResult init = RunQuorvix({"init"}, dir.path());
  // init goes on after the first failed check: both the repository and the token are reported,
  // each with its fix. In these literals a hex escape swallows every hex digit that follows, so
  // the space after the last escaped byte also ends the escape.
  EXPECT_EQ(init.out,
            "\xF0\x9F\x9A\x80 Initializing Quorvix tracking...\n"
            "\xE2\x9D\x8C No Git repository here: " +
                no_repository +
                "\n"
                "   Fix: run 'quorvix init' inside the work tree of the Git repository to track\n"
                "\xE2\x9D\x8C API token not configured\n"
                "   Fix: set QUORVIX_AUTH_TOKEN or QUORVIX_TOKEN environment variable, or write ~/.quorvix/config.yaml "
                "as:\n"
                "      api_endpoint: https://api.quorvix.cloud\n"
                "      auth_token: <your API token>\n");
  // Standard error sums up the same two failures on one line, joined by "; ".
  EXPECT_EQ(
      init.err,
      "Error: repository not ready for Quorvix tracking: not inside a Git repository; API token not configured\n");
  EXPECT_EQ(init.status, 1);
  qxtest::RunResult status = RunQuorvix({"status"}, dir.path());
  // status fails while opening the repository, before it has printed anything.
  EXPECT_EQ(status.out, "");
  EXPECT_EQ(status.err, "Error: failed to create scanner: " + no_repository + "\n");
  EXPECT_EQ(status.status, 1);
  // Checked after both runs, so it covers status as well as init.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The codes are the usual terminal ones: 2 dims, 36 is cyan, 38;2;r;g;b sets an exact colour and 0
// resets. Each command name is padded to eight columns inside its colour so that the descriptions
// line up. help and completion are not listed.
const std::string kOverview =
    "\n"
    "\033[2m  Usage:\033[0m quorvix \033[36m<command>\033[0m [flags]\n"
    "\n"
    "\033[2m  Commands:\033[0m\n"
    "\033[38;2;9;219;154m    init    \033[0mInitialize repository for Quorvix tracking\n"
    "\033[38;2;9;219;154m    scan    \033[0mScan repository and show summary\n"
    "\033[38;2;9;219;154m    push    \033[0mPush repository data to Quorvix Cloud\n"
    "\033[38;2;9;219;154m    status  \033[0mCheck repository sync status\n"
    "\n"
    "\033[2m  Run\033[0m quorvix <command> --help \033[2mfor more information\033[0m\n"
    "\n";

TEST(CommandTree, BannerAndOverview) {
  // Through a pipe only when colour is forced (colour on a terminal: tests/commands/terminal_test.cpp).
  qxtest::RunResult plain = RunQuorvix({}, "", {{"CLICOLOR_FORCE", "1"}});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  const std::string& out = plain.out;

  // The colour is opened once, ahead of the drawing, and reset only after its sixth line, so the
  // lines themselves carry no codes.
  const std::string head = "\033[38;2;9;219;154m\n";
  ASSERT_TRUE(out.starts_with(head));
  size_t pos = head.size();
  // Six lines of block letters, indented by two spaces, drawn only with the
  // full block, double-line box characters and spaces.
  const std::vector<std::string> allowed = {"█", "╗", "╔", "═", "║", "╚", "╝", " "};
  for (int line = 0; line < 6; ++line) {
    size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string text = out.substr(pos, end - pos);
    EXPECT_TRUE(text.starts_with("  ")) << line;
    EXPECT_NE(text.find("█"), std::string::npos) << line;
    // The drawing characters take three bytes each in UTF-8 and the space one, so the index moves
    // by the length of the match. Near the end, compare looks at the shorter remainder and finds
    // it unequal, so nothing is read past the line.
    for (size_t i = 0; i < text.size();) {
      bool ok = false;
      for (const std::string& a : allowed) {
        if (text.compare(i, a.size(), a) == 0) {
          i += a.size();
          ok = true;
          break;
        }
      }
      // This must be an ASSERT: without a match the index stays where it is, and going on would
      // loop forever.
      ASSERT_TRUE(ok) << "line " << line << " has an unexpected character at byte " << i;
    }
    pos = end + 1;
  }
  // Compares everything up to the end of the output, so any extra text after the overview fails
  // too.
  EXPECT_EQ(out.substr(pos), "\033[0m\033[2m                 ✦ Illuminate Your Git History ✦\033[0m\n" + kOverview);

  // -v is verbose, never version; flags change nothing.
  qxtest::TempDir tmp;
  qxtest::WriteFile(tmp / "c.yaml", "auth_token: t\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-v"}, {"--verbose"}, {"--config", tmp / "c.yaml"}}) {
    // Colour has to be forced here as well, or the output could not equal that of the first run
    // byte for byte.
    qxtest::RunResult r = RunQuorvix(args, "", {{"CLICOLOR_FORCE", "1"}});
    EXPECT_EQ(r.out, out) << testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Runs a shell script with the built binary first on PATH, as the completion
// scripts call it by name.
qxtest::RunResult runShell(const std::vector<std::string>& shell, const std::string& script) {
  // One home directory serves every shell run of this process, which keeps the user's own start-up
  // files and configuration out of the results.
  static qxtest::TempDir home;
  const std::string bin_dir = std::filesystem::path(qxtest::QuorvixBinary()).parent_path().string();
  const char* path = std::getenv("PATH");
  std::vector<std::string> argv = shell;
  // The script becomes the last argument, so `shell` has to end with the option that takes it,
  // "-c".
  argv.push_back(script);
  return qxtest::Run(argv, home.path(),
                     {{"PATH", bin_dir + ":" + (path ? path : "/usr/bin:/bin")},
                      {"HOME", home.path()},
                      {"QUORVIX_TOKEN", std::nullopt},
                      {"QUORVIX_AUTH_TOKEN", std::nullopt},
                      {"QUORVIX_API_ENDPOINT", std::nullopt}});
}

// The name is pasted unquoted into a shell command, so pass a plain program name. "command -v"
// exits with a non-zero status when it finds nothing.
bool onPath(const std::string& program) { return qxtest::Run({"sh", "-c", "command -v " + program}).status == 0; }

TEST(CommandTree, BashCompletionCompletesCommandsAndFlags) {
  QX_LINUX_ONLY("a Linux shell runs the completion, calling quorvix by name");
  // The function's name is read from the registration that "complete -p" prints, so the test does
  // not fix it. ask then sets the variables bash would set: for "quorvix sc", COMP_CWORD is 1 and
  // COMP_POINT is 10, the end of the line. A failed source leaves with status 3.
  const std::string script = R"(
source <(quorvix completion bash) || exit 3
fn=$(complete -p quorvix | sed -E 's/.*-F ([^ ]+) .*/\1/')
ask() {
  COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
  "$fn"
  printf '%s|' "${COMPREPLY[@]}"; echo
}
ask quorvix sc
ask quorvix push --f
ask quorvix s
ask quorvix help st
ask quorvix completion p
ask quorvix xyz ""
)";
  qxtest::RunResult r = runShell({"bash", "--norc", "--noprofile", "-c"}, script);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // A single match is the bare word, ready to insert, while several matches carry their
  // descriptions. The last line is a lone "|" because printf runs its format once even for an
  // empty array, so it means no candidates.
  EXPECT_EQ(r.out,
            "scan|\n"
            "--force|\n"
            "scan  (Scan repository and show summary)|status  (Check repository sync status)|\n"
            "status|\n"
            "powershell|\n"
            "|\n");
}

// zsh and fish are not needed to build or run the tool; their scripts are
// checked where the shells are installed.
TEST(CommandTree, ZshCompletionScript) {
  QX_LINUX_ONLY("a Linux shell runs the completion, calling quorvix by name");
  if (!onPath("zsh")) GTEST_SKIP() << "zsh not installed";
  // The completion system's own functions are replaced by stand-ins that print what they get.
  const std::string script = R"(
compdef() { print -r -- "compdef $*"; }
_describe() { print -r -- "${(j:|:)${(P)4}} ${@[5,-1]}"; }
_files() { print files; }
source <(quorvix completion zsh)
words=(quorvix sc); CURRENT=2; _quorvix
words=(quorvix push --f); CURRENT=3; _quorvix
words=(quorvix scan ""); CURRENT=3; _quorvix
words=(quorvix xyz ""); CURRENT=3; _quorvix || print failed
)";
  // CURRENT counts from 1, unlike bash's COMP_CWORD, so it is 2 for "quorvix sc". The _describe
  // function above prints the array named by its fourth argument, then a space and the remaining
  // arguments; with none left, the expected lines end in that space. "failed" shows that
  // completing after an unknown command returns an error.
  qxtest::RunResult r = runShell({"zsh", "-f", "-c"}, script);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "compdef _quorvix quorvix\n"
            "scan:Scan repository and show summary \n"
            "--force:force full re-upload of all data \n"
            "files\n"
            "failed\n");
}

TEST(CommandTree, FishCompletionScript) {
  QX_LINUX_ONLY("a Linux shell runs the completion, calling quorvix by name");
  if (!onPath("fish")) GTEST_SKIP() << "fish not installed";
  // "complete -C" prints the candidates for a command line, each with a tab and its description,
  // so no shell functions need replacing. The query after the unknown command xyz adds no line to
  // the expected output.
  const std::string script = R"(
quorvix completion fish | source
complete -C "quorvix sc"
complete -C "quorvix push --f"
complete -C "quorvix completion p"
complete -C "quorvix xyz "
)";
  qxtest::RunResult r = runShell({"fish", "--no-config", "-c"}, script);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "scan\tScan repository and show summary\n"
            "--force\tforce full re-upload of all data\n"
            "powershell\tGenerate the autocompletion script for powershell\n");
}

}  // namespace
