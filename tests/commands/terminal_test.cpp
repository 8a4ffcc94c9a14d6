// What reaches the user's terminal: colour and NO_COLOR, sorted name lists, the
// configuration `push -v` names, control characters from repositories and the
// service shown escaped, and the progress line in a narrow terminal and when the
// process is interrupted.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/history.h"
#include "common/push.h"
#include "common/testutil.h"
#include "config/config.h"
#include "support/strings.h"
#include "support/uuid.h"

namespace {

using qxtest::FakeService;
using qxtest::GitRepo;
using qxtest::RunQuorvix;
using qxtest::RunResult;
using qxtest::TempDir;

// Planted in the environment, in both configuration files and in the user information of a URL, so
// that one search of the output for this string covers each way the token can enter a run.
constexpr const char* kToken = "terminal-test-token-5f2a";
// The first line `push` prints. The tests compare output from its start with this text in front,
// so what follows it has to come directly after, with nothing in between.
const std::string kPushing = "📤 Pushing repository data to Quorvix Cloud...\n";

// The first byte that a terminal would take as a control (C0 but tab and line
// feed, DEL, C1 in UTF-8 or as a lone byte), or npos.
size_t FirstControl(const std::string& text) {
  // The loop steps by whole characters and not by bytes, because a continuation byte may lie in
  // the C1 range: ✦ is e2 9c a6, and its 9c taken alone would be reported as a control.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return i;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // A lead byte and its continuation bytes are one character; C1 is U+0080 to U+009F.
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    if (length == 1 && c <= 0x9F) return i;  // a lone byte an 8-bit terminal obeys
    // U+0080 to U+009F are encoded as c2 80 to c2 9f, so the second byte decides: c2 9b is
    // reported at the position of its c2, while c2 a0, a no-break space, passes. The size test
    // keeps a c2 at the very end from reading past the text.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return i;
    i += length;
  }
  return std::string::npos;
}

// The expected numbers are byte offsets, not character counts: in the last line the check mark
// takes bytes 0 to 2 and the space byte 3, so DEL is at 4.
TEST(Terminal, FirstControlFindsWhatATerminalWouldObey) {
  EXPECT_EQ(FirstControl("plain ✦ text\twith tab\n"), std::string::npos);
  EXPECT_EQ(FirstControl("a\x1b[2J"), 1u);
  EXPECT_EQ(FirstControl("ab\xc2\x9b"), 2u);
  EXPECT_EQ(FirstControl("abc\x9b"), 3u);
  EXPECT_EQ(FirstControl("\xe2\x9c\x93 \x7f"), 4u);
}

// --- scan -v ---------------------------------------------------------------------------

TEST(ScanVerbose, BranchesAndTagsSortedByBytes) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  repo.Write("a.txt", "1\n");
  repo.Commit("one");
  // Given out of order and chosen so that byte order differs from what a locale or a case-blind
  // sort would give: Alpha, _u, b, feature-y, feature/x, main, zeta, été. The hyphen (2d) goes
  // before the slash (2f), and the name that starts with c3 comes last.
  std::vector<std::string> branches = {"main", "zeta", "Alpha", "feature/x", "feature-y", "_u", "\xc3\xa9t\xc3\xa9",
                                       "b"};
  std::vector<std::string> tags = {"v10", "v2", "V1", "release/1.0", "0.9"};
  for (const std::string& b : branches) {
    if (b != "main") repo.Git({"branch", b});
  }
  for (const std::string& t : tags) repo.Git({"tag", t});
  // std::string compares its characters as unsigned bytes, so a name outside ASCII sorts after the
  // ASCII ones even where char is signed. Among the tags, v10 comes before v2 because 1 is less
  // than 2; no number is read out of the name.
  std::sort(branches.begin(), branches.end());
  std::sort(tags.begin(), tags.end());
  std::string want = "\n   Branches (" + std::to_string(branches.size()) + "):\n";
  for (const std::string& b : branches) want += "      - " + b + "\n";
  want += "\n   Tags (" + std::to_string(tags.size()) + "):\n";
  for (const std::string& t : tags) want += "      - " + t + "\n";
  want += "\n💡 Use 'quorvix push' to upload this data to Quorvix Cloud\n";

  RunResult first = RunQuorvix({"scan", "-v"}, repo.dir());
  ASSERT_EQ(first.status, 0) << first.err;
  // Must stay fatal and ahead of the substr below: with a shorter output the unsigned subtraction
  // would wrap to a huge offset and substr would throw.
  ASSERT_GE(first.out.size(), want.size());
  EXPECT_EQ(first.out.substr(first.out.size() - want.size()), want);
  // A second run has to give the same bytes, so an order that changes from run to run fails even
  // if the first run happened to be sorted.
  EXPECT_EQ(RunQuorvix({"scan", "-v"}, repo.dir()).out, first.out);
}

// --- push -v ---------------------------------------------------------------------------

TEST(PushVerbose, NamesTheConfigurationAndTheEndpointButNeverTheToken) {
  TempDir tmp;
  TempDir home;
  const std::string plain = tmp / "plain";  // not a repository: the run stops before any request
  qxtest::MakeDirs(plain);
  const std::string file = tmp / "conf.yaml";
  // The token is here twice, as the user information of the endpoint and as auth_token. The case
  // that reads this file expects the endpoint without the part up to the @.
  qxtest::WriteFile(file,
                    std::string("api_endpoint: https://") + kToken + "@127.0.0.1:9/api\nauth_token: " + kToken + "\n");
  qxtest::MakeDirs(home / ".quorvix");
  qxtest::WriteFile(home / ".quorvix/config.yaml", std::string("auth_token: ") + kToken + "\n");
  const std::string stop = "Error: failed to create scanner: ";
  const std::string defaults = std::string(quorvix::config::kDefaultAPIBaseURL);
  const std::string broken = tmp / "broken.yaml";
  // The bracket is never closed, so the YAML does not parse. The token stands in the broken text
  // itself, which makes the case also cover a parse message that would quote the offending line.
  qxtest::WriteFile(broken, std::string("auth_token: [") + kToken + "\n");

  struct Case {
    std::string name;
    std::vector<std::string> args;
    qxtest::EnvChanges env;
    std::string lines;  // what follows the first line
  };
  // The type is spelled out because nested braces give the compiler nothing to deduce it from.
  // Some checks in the loop are picked by the case's name, so renaming a case can change what is
  // checked for it.
  for (const Case& c : std::initializer_list<Case>{
           {"environment",
            {"push", "-v"},
            {{"QUORVIX_TOKEN", kToken}, {"QUORVIX_API_ENDPOINT", "http://127.0.0.1:9/v1"}},
            "   Configuration: environment\n   Endpoint: http://127.0.0.1:9/v1\n"},
           {"explicit file, user information dropped",
            {"-v", "push", "--config", file},
            {},
            "   Configuration: " + qxtest::ShownPath(file) + "\n   Endpoint: https://127.0.0.1:9/api\n"},
           {"searched file and environment",
            {"push", "--verbose"},
            {{"HOME", home.path()}, {"QUORVIX_API_ENDPOINT", "http://127.0.0.1:9"}},
            "   Configuration: environment, " + qxtest::ShownPath(home.path() + "/.quorvix/config.yaml") +
                "\n   Endpoint: http://127.0.0.1:9\n"},
           {"a file that cannot be read is not named, the environment still is",
            {"push", "-v", "--config", broken},
            {{"QUORVIX_TOKEN", kToken}},
            "   Configuration: environment\n   Endpoint: " + defaults + "\n"},
           {"the defaults",
            {"push", "-v"},
            {{"QUORVIX_TOKEN", std::nullopt}},
            "   Configuration: defaults\n   Endpoint: " + defaults + "\n"},
           {"the endpoint as requests use it",
            {"push", "-v"},
            {{"QUORVIX_TOKEN", kToken}, {"QUORVIX_API_ENDPOINT", "http://127.0.0.1:9/v1//"}},
            "   Configuration: environment\n   Endpoint: http://127.0.0.1:9/v1\n"},
           {"before the force line",
            {"push", "-f", "-v"},
            {{"QUORVIX_TOKEN", kToken}},
            "   Configuration: environment\n   Endpoint: " + defaults +
                "\n⚠️  Force mode: Re-uploading all data\n"},
           {"not without -v", {"push"}, {{"QUORVIX_TOKEN", kToken}}, ""},
       }) {
    SCOPED_TRACE(c.name);
    RunResult r = RunQuorvix(c.args, plain, c.env);
    EXPECT_EQ(r.status, 1);
    // Only the start of the output is compared, which fixes the order of the lines: configuration,
    // endpoint, then the force line. In the case without -v `lines` is empty, so this checks the
    // first line alone and the search below rules out the rest.
    EXPECT_EQ(r.out.substr(0, kPushing.size() + c.lines.size()), kPushing + c.lines) << r.out;
    if (c.name.starts_with("not")) {
      EXPECT_EQ(r.out.find("Configuration"), std::string::npos);
    }
    // With QUORVIX_TOKEN removed and no file to supply a token, the run ends on the missing token
    // and does not get as far as the scanner error that the other cases stop at.
    if (c.name == "the defaults") {
      EXPECT_NE(r.err.find("API token not configured"), std::string::npos) << r.err;
    } else if (c.name.starts_with("a file")) {
      EXPECT_TRUE(r.err.starts_with("⚠️  Configuration file '" + broken + "' ignored")) << r.err;
      // The leading line feed requires the scanner error to start a line of its own after the
      // warning: an unreadable file is reported, and the run goes on with the environment and the
      // defaults.
      EXPECT_NE(r.err.find("\n" + stop), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.substr(0, stop.size()), stop) << r.err;
    }
    EXPECT_EQ(r.out.find(kToken), std::string::npos);
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
  }
}

// The token is kept out of the output by printing nothing made from it, never by
// rewriting other text: a token that is a common letter leaves every line whole.
TEST(PushVerbose, AShortTokenChangesNoOtherText) {
  TempDir tmp;
  qxtest::MakeDirs(tmp / "plain");
  const std::string endpoint = "http://127.0.0.1:9/api/tenant";
  // Each of these occurs in the endpoint and in the fixed text around it, so if the output were
  // masked by search and replace, the exact comparison below would fail.
  for (const std::string token : {"t", "p", "1", ":"}) {
    SCOPED_TRACE(token);
    RunResult r =
        RunQuorvix({"push", "-v"}, tmp / "plain", {{"QUORVIX_TOKEN", token}, {"QUORVIX_API_ENDPOINT", endpoint}});
    EXPECT_EQ(r.out, kPushing + "   Configuration: environment\n   Endpoint: " + endpoint + "\n");
    EXPECT_TRUE(r.err.starts_with("Error: failed to create scanner: failed to open repository at '" +
                                  qxtest::ShownPath(tmp / "plain") + "': not a git repository"))
        << r.err;
  }
}

// --- Control characters from outside ---------------------------------------------------------

TEST(HostileText, NamesAndUrlFromTheRepositoryArePrintedEscaped) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  repo.Write("a.txt", "1\n");
  repo.Commit("one");
  const std::string head = repo.Head();
  // Two sequences a terminal would obey: ESC ] 0 ; up to BEL sets the window title, and ESC [ 2 J
  // clears the screen.
  const std::string evil = "evil\x1b]0;owned\x07\x1b[2J";
  // The ref file is written by hand because `git branch` refuses a name with ASCII control
  // characters. Its content is a valid commit hash, so the name is the only odd thing about it.
  qxtest::WriteFile(repo.dir() + "/.git/refs/heads/" + evil, head + "\n");
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows;
  // joined, the 31 would become part of the escape and not text of the name.
  qxtest::WriteFile(repo.dir() +
                        "/.git/refs/tags/t\xc2\x9b"
                        "31m",
                    head + "\n");
  repo.Git({"config", "remote.origin.url", "https://example.test/acme/\x1b[31mred\x7f.git"});

  RunResult r = RunQuorvix({"scan", "-v"}, repo.dir());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FirstControl(r.out), std::string::npos) << r.out;
  EXPECT_EQ(FirstControl(r.err), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("   URL: https://example.test/acme/\\x1b[31mred\\x7f.git\n"), std::string::npos) << r.out;
  // An invalid loose name is either passed over or shown escaped, never raw.
  if (r.out.find("evil") != std::string::npos) {
    EXPECT_NE(r.out.find("      - evil\\x1b]0;owned\\x07\\x1b[2J\n"), std::string::npos) << r.out;
  }
  if (r.out.find("      - t") != std::string::npos) {
    EXPECT_NE(r.out.find("      - t\\u009b31m\n"), std::string::npos) << r.out;
  }
}

TEST(HostileText, ServiceTextsArePrintedEscaped) {
  TempDir tmp;
  GitRepo repo(tmp / "app");
  repo.Write("a.txt", "1\n");
  repo.Commit("one");
  // The ID is worked out here from the shown path, so that the service can be seeded under the one
  // this push uses; under another ID the seeded lastSyncCommit would not be met.
  const std::string id = quorvix::UuidV5Url(qxtest::ShownPath(repo.dir()));

  {
    SCOPED_TRACE("error body");
    // The body holds a C1 control in both forms, encoded as c2 9b and as the lone byte 9b, and a
    // raw line feed. FirstControl lets line feeds through, so that last one is caught only by the
    // exact comparison further down.
    FakeService svc({.respond = {{"POST", "/api/cli/repositories", 500,
                                  "{\"error\":\"boom\x1b]0;pwned\x07\x1b[2J\xc2\x9b"
                                  "31m\x9b"
                                  "1m\nsecond line\"}"}}});
    RunResult r = qxtest::Push(repo.dir(), svc);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(FirstControl(r.out), std::string::npos) << r.out;
    EXPECT_EQ(FirstControl(r.err), std::string::npos) << r.err;
    const std::string shown =
        "failed to register repository: API error (status 500): "
        "{\"error\":\"boom\\x1b]0;pwned\\x07\\x1b[2J\\u009b31m\\x9b1m\\x0asecond line\"}";
    EXPECT_EQ(r.err, "Error: " + shown + "\n");
  }
  {
    SCOPED_TRACE("lastSyncCommit");
    FakeService svc({.seed_repos = {{id, "ab\x1b[2Jcdef\x1b]0;x\x07"}}});
    RunResult r = qxtest::Push(repo.dir(), svc);
    EXPECT_EQ(FirstControl(r.out), std::string::npos) << r.out;
    EXPECT_EQ(FirstControl(r.err), std::string::npos) << r.err;
    // The hash is cut to seven characters before it is escaped: a, b, ESC, [, 2, J, c. Escaping
    // first would use up the seven on `ab\x1b[` and could cut an escape in the middle.
    EXPECT_NE(r.out.find("📌 Last synced commit: ab\\x1b[2Jc\n"), std::string::npos) << r.out;
  }
}

// --- The progress line ---------------------------------------------------------------------------

struct PtyRun {
  // Stays -1 when no child could be started; the callers' WIFEXITED and WIFSIGNALED assertions
  // then fail, as they should.
  int status = -1;  // as waitpid reports it
  std::string output;
};

// Runs the binary with standard output and error on a new pseudo-terminal of
// `columns` columns. `on_output` sees the output so far and may signal the child.
PtyRun RunInPty(const std::vector<std::string>& args, const std::string& cwd, unsigned short columns,
                const std::function<void(const std::string&, pid_t)>& on_output = nullptr,
                const qxtest::EnvChanges& env_changes = {{"TERM", "xterm"}}) {
  const qxtest::EnvChanges changes = qxtest::QuorvixEnv(env_changes);
  std::vector<std::string> argv = qxtest::QuorvixCommand(args, changes);
  std::vector<std::string> env = qxtest::EnvironmentWith(changes);
  std::vector<char*> c_argv;
  // The pointers refer to the buffers of `argv` and `env`, so neither vector may change or go away
  // before execve. Both pointer lists are built before the fork and need a null at the end.
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  std::vector<char*> c_env;
  for (auto& e : env) c_env.push_back(e.data());
  c_env.push_back(nullptr);

  struct winsize ws {};
  ws.ws_col = columns;
  ws.ws_row = 24;
  int master = -1;
  // The child gets the new terminal as its standard input, output and error, with the window size
  // already set, so the first width it asks for is the one under test.
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    // An ignored signal stays ignored across execve. If the test runner was itself started with
    // SIGINT or SIGTERM ignored, the binary would inherit that and the signal tests would measure
    // the wrong thing.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(c_argv[0], c_argv.data(), c_env.data());
    // Reached only if execve failed. _exit, unlike exit, keeps the forked copy of the test process
    // from flushing its inherited buffers and running its exit handlers.
    _exit(127);
  }
  PtyRun run;
  if (pid < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The one-second timeout is there for the deadline check below: a child that prints nothing
    // would otherwise hold the loop in poll for good. After a timeout `revents` is 0 and the loop
    // goes round again.
    if (poll(&p, 1, 1000) < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the child did not end";
      break;
    }
    if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the child's side is closed
    run.output.append(buf, static_cast<size_t>(n));
    // The callback gets everything read so far, so a marker split between two reads is still
    // found, but it also sees the same marker again on each later call. The child has not been
    // reaped yet, so `pid` still names it and can be signalled.
    if (on_output) on_output(run.output, pid);
  }
  // Closed before the wait, so that a child still blocked on writing to a terminal nobody reads is
  // released and waitpid can return.
  close(master);
  waitpid(pid, &run.status, 0);
  return run;
}

// --- Colour -------------------------------------------------------------------------------------

TEST(Color, OnlyOnATerminalThatIsNotDumbUnlessForcedOrRefused) {
  TempDir tmp;
  struct Case {
    bool terminal;
    qxtest::EnvChanges env;
    bool colored;
  };
  const std::optional<std::string> unset;
  // Read as an order of precedence: a non-empty NO_COLOR refuses colour; then CLICOLOR_FORCE,
  // unless empty or 0, forces it even through a pipe or with TERM=dumb; otherwise it takes a
  // terminal whose TERM is not dumb. An unset TERM does not count as dumb.
  const Case cases[] = {
      {true, {{"TERM", "xterm"}}, true},
      {true, {{"TERM", unset}}, true},
      {true, {{"TERM", "dumb"}}, false},
      {true, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
      {true, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, true},
      {true, {{"TERM", "dumb"}, {"CLICOLOR_FORCE", "1"}}, true},
      {false, {{"TERM", "xterm"}}, false},
      {false, {{"TERM", "xterm"}, {"CLICOLOR_FORCE", "1"}}, true},
      {false, {{"TERM", "xterm"}, {"CLICOLOR_FORCE", "yes"}}, true},
      {false, {{"TERM", "xterm"}, {"CLICOLOR_FORCE", "0"}}, false},
      {false, {{"TERM", "xterm"}, {"CLICOLOR_FORCE", ""}}, false},
      // Both: the word against colour wins.
      {false, {{"TERM", "xterm"}, {"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false},
      {true, {{"TERM", "xterm"}, {"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false},
  };
  // Each keeps the output of the last case of its kind for the comparison after the loop. The
  // piped cases include both kinds, so both are filled even where the terminal cases are skipped.
  std::string colored_text, plain_text;
  for (const Case& c : cases) {
    const std::string label = testing::PrintToString(c.env) + (c.terminal ? " on a terminal" : " through a pipe");
    std::string out;
    // wine's console redraws what a program writes to a terminal.
    if (c.terminal && qxtest::WindowsBuild()) continue;
    if (c.terminal) {
      PtyRun run = RunInPty({}, tmp.path(), 80, nullptr, c.env);
      ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << label << run.output;
      // The terminal driver turns each line feed the program writes into \r\n; undone here so that
      // terminal and pipe output can be compared.
      out = std::regex_replace(run.output, std::regex("\r\n"), "\n");
    } else {
      RunResult r = RunQuorvix({}, tmp.path(), c.env);
      ASSERT_EQ(r.status, 0) << label;
      EXPECT_EQ(r.err, "") << label;
      out = r.out;
    }
    if (c.colored) {
      EXPECT_TRUE(out.starts_with("\033[38;2;9;219;154m\n")) << label << out;
      colored_text = out;
    } else {
      EXPECT_EQ(out.find('\033'), std::string::npos) << label << out;
      plain_text = out;
    }
  }
  // The same text either way, but for the escape sequences.
  EXPECT_EQ(plain_text, std::regex_replace(colored_text, std::regex("\033\\[[0-9;]*m"), ""));
  // Help texts never have colour, whatever forces it.
  EXPECT_EQ(RunQuorvix({"--help"}, tmp.path(), {{"CLICOLOR_FORCE", "1"}}).out, RunQuorvix({"--help"}, tmp.path()).out);
}

// A linear history long enough that a scan is still at work when it is interrupted.
void LongHistory(const GitRepo& repo, int n) {
  // Commit i writes i lines to one of 50 files in turn, so commit 51 takes f1.txt from 1 line to
  // 51 and every commit has a diff to compute. The data grows with the square of `n`.
  qxtest::FastImport history;
  std::string content;
  for (int i = 1; i <= n; ++i) {
    content += "line " + std::to_string(i) + "\n";
    history.Commit({.message = "commit " + std::to_string(i) + "\n",
                    .author = "Alice <alice@example.com>",
                    .committer = "Alice <alice@example.com>",
                    .when = 1700000000 + i * 60,
                    .files = {{"f" + std::to_string(i % 50) + ".txt", content}}});
  }
  history.Run(repo);
  // The import writes objects and the branch only; the reset brings the index and working tree in
  // line with the new tip.
  repo.Git({"reset", "-q", "--hard"});
}

// The texts drawn between the erase sequences ("\r\033[K") of the output.
std::vector<std::string> ProgressDraws(const std::string& output) {
  // With E for the erase sequence, "E⏳ aE⏳ bEsummary" gives "⏳ a" and "⏳ b". Text before the first
  // erase is dropped, and so is a piece that does not start with the hourglass, such as the
  // summary.
  std::vector<std::string> draws;
  const std::string erase = "\r\033[K";
  for (size_t at = output.find(erase); at != std::string::npos;) {
    size_t next = output.find(erase, at + erase.size());
    std::string text =
        output.substr(at + erase.size(), next == std::string::npos ? std::string::npos : next - at - erase.size());
    if (text.starts_with("⏳")) draws.push_back(text);
    at = next;
  }
  return draws;
}

TEST(ProgressLine, NeverWiderThanANarrowTerminal) {
  QX_LINUX_ONLY("it drives the binary through a pseudo-terminal, which a Windows program under wine does not see");
  TempDir tmp;
  GitRepo repo(tmp / "app");
  LongHistory(repo, 300);
  // Whole fields or none: a count cut short would read as another count.
  const std::regex whole("⏳ (Walking history|Computing changes)(: [0-9]+(/[0-9]+)? commits( \\([0-9]+/s\\))?)?");
  // Counting the hourglass as two cells, "⏳ Computing changes" takes 20 and with ": 300/300
  // commits" 37. So 12 columns cut even the label, 30 hold the label but not the full count, 45
  // hold both, and 80 leave room for the rate too.
  for (unsigned short columns : {12, 30, 45, 80}) {
    SCOPED_TRACE(columns);
    PtyRun run = RunInPty({"scan"}, repo.dir(), columns);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    std::vector<std::string> draws = ProgressDraws(run.output);
    ASSERT_FALSE(draws.empty()) << run.output;
    bool counted = false;
    for (const std::string& d : draws) {
      // Up to the next line feed: the summary that follows the last draw is not part of it.
      std::string line = d.substr(0, d.find('\r'));
      // Strictly less, so the last column stays free: a line that wrapped would occupy two rows,
      // and \r\033[K erases only the row the cursor is on.
      EXPECT_LT(quorvix::DisplayWidth(line), columns) << line;
      if (columns >= 30) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
      }
      counted = counted || line.find(" commits") != std::string::npos;
    }
    // The count shows where it fits (at 45 columns "⏳ Computing changes: 300/300 commits"), never below.
    EXPECT_EQ(counted, columns >= 45) << run.output;
    // Cut, not left out: the start of the line is there.
    EXPECT_TRUE(draws.front().starts_with(std::string(quorvix::CutToWidth("⏳ Walking history", columns - 1))));
  }
}

TEST(ProgressLine, SigintAndSigtermEraseItAndEndTheProcessByTheSignal) {
  QX_LINUX_ONLY("POSIX signals through a pseudo-terminal; Windows has Ctrl-C events and no SIGTERM");
  TempDir tmp;
  GitRepo repo(tmp / "app");
  LongHistory(repo, 4000);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    // Without this flag every later read would signal again, since the accumulated output goes on
    // containing the hourglass. Waiting for the hourglass means a progress line has been drawn by
    // the time the signal arrives.
    bool sent = false;
    PtyRun run = RunInPty({"scan"}, repo.dir(), 80, [&](const std::string& out, pid_t pid) {
      if (!sent && out.find("⏳") != std::string::npos) {
        kill(pid, sig);
        sent = true;
      }
    });
    ASSERT_TRUE(sent) << run.output;
    // The process must die of the signal itself and not exit with a code such as 130, so that a
    // parent, for example a shell running a script, can tell that it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "the scan ended before the signal came: " << run.output;
    EXPECT_EQ(WTERMSIG(run.status), sig);
    EXPECT_EQ(run.output.find("Repository Summary"), std::string::npos);
    // The last thing written erases the progress line.
    EXPECT_TRUE(run.output.ends_with("\r\033[K")) << run.output;
  }
}

}  // namespace
