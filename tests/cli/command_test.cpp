/*
 * Runs whole argument lists through a command tree and checks what a user would see: the text on
 * both streams, the returned status, and which hooks and handlers ran in what order. Most cases
 * build a fresh App, execute one argument list and compare its streams and event log with literal
 * text, so a changed space or newline fails here. The hook and the handlers append to the same
 * log, so one joined string shows both the order of calls and the absence of a call. The layout
 * and suggestion tests build bare trees of their own instead.
 */
#include "cli/command.h"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/completion.h"

namespace cli {
namespace {

// A small tree: app [run [target], deep [leaf], fail], persistent --cfg and
// -q/--quiet, run's own -f/--fast. Handlers record what they saw.
class App {
 public:
  // The tree is given pointers to out, err and cfg, and its lambdas capture this, so an App must
  // stay at the address where it was built.
  App() {
    root = std::make_unique<Command>("app", "An app", "App does things.\n\n", record("root"));
    root->SetVersion("9.9");
    root->SetOut(&out);
    root->SetErr(&err);
    // The event is logged before the refusal is decided, so a failing hook still leaves its mark:
    // "--cfg refuse" gives "hook(refuse)". Reading cfg here also shows that flags are parsed
    // before the hook runs.
    root->OnInitialize([this](Command&) -> Status {
      events.push_back(cfg.empty() ? "hook" : "hook(" + cfg + ")");
      if (cfg == "refuse") return Fail("not ready");
      return {};
    });
    root->PersistentFlags().String("cfg", 0, "", "config file", &cfg);
    root->PersistentFlags().Bool("quiet", 'q', false, "quiet output");
    Command& run = root->AddCommand(
        std::make_unique<Command>("run [target]", "Run a target", "Run the target.\nTwice if needed.", record("run")));
    run.LocalFlagSet().Bool("fast", 'f', false, "go fast");
    // deep gets no handler: called alone it prints its help, and a word that names none of its
    // children is an error.
    Command& deep = root->AddCommand(std::make_unique<Command>("deep", "Group of commands"));
    deep.AddCommand(std::make_unique<Command>("leaf", "A leaf", "", record("leaf")));
    // This handler logs nothing, so running it leaves just "hook" in the events.
    root->AddCommand(std::make_unique<Command>("fail", "Always fails", "",
                                               [](Command&, const std::vector<std::string>&) { return Fail("boom"); }));
  }

  Status Run(const std::vector<std::string>& args) { return root->Execute(args); }
  // Joins the log with semicolons, so a hook followed by run with two arguments reads "hook;run[a
  // b]".
  std::string Events() const {
    std::string s;
    for (const auto& e : events) s += (s.empty() ? "" : ";") + e;
    return s;
  }

  // root is declared last and therefore destroyed first, while the streams and strings its tree
  // points to are still alive.
  std::ostringstream out, err;
  std::vector<std::string> events;
  std::string cfg;
  std::unique_ptr<Command> root;

 private:
  // The name is captured by copy because the parameter is gone by the time the handler runs. An
  // entry holds the arguments in brackets, then the flags seen: "run -qf x" logs "run[x] quiet
  // fast".
  Handler record(std::string name) {
    return [this, name](Command& cmd, const std::vector<std::string>& args) -> Status {
      std::string e = name + "[";
      for (size_t i = 0; i < args.size(); ++i) e += (i ? " " : "") + args[i];
      e += "]";
      // GetBool gives an empty result for a flag the command does not know. Only run has --fast,
      // so the result is tested before it is dereferenced.
      if (auto q = cmd.Flags().GetBool("quiet"); q && *q) e += " quiet";
      if (auto f = cmd.Flags().GetBool("fast"); f && *f) e += " fast";
      if (!cfg.empty()) e += " cfg=" + cfg;
      events.push_back(e);
      return {};
    };
  }
};

TEST(Dispatch, WalkFindsTheCommandAndItsArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string events;
  };
  // The walk steps over flags and empty words to reach a command. -q takes no value, so "run"
  // after it is still found. Everything after the first "--" reaches the handler untouched, and
  // the "--" itself is dropped. In "run run" the second word is an argument, since run has no
  // children.
  const Case cases[] = {
      {{}, "hook;root[]"},
      {{"run", "a", "b"}, "hook;run[a b]"},
      {{"-q", "run"}, "hook;run[] quiet"},
      {{"run", "-qf", "x"}, "hook;run[x] quiet fast"},
      {{"--cfg", "x", "run", "y"}, "hook(x);run[y] cfg=x"},
      {{"--cfg=x", "run"}, "hook(x);run[] cfg=x"},
      {{"run", "--cfg", "x"}, "hook(x);run[] cfg=x"},
      // A flag that takes a value with at most one word after it ends the walk.
      {{"--cfg", "run"}, "hook(run);root[] cfg=run"},
      {{"run", "--", "-q", "--fast"}, "hook;run[-q --fast]"},
      {{"deep", "leaf", "z"}, "hook;leaf[z]"},
      {{"-q", "deep", "-q", "leaf"}, "hook;leaf[] quiet"},
      {{"", "run"}, "hook;run[]"},
      {{"run", "run"}, "hook;run[run]"},
  };
  // Each row needs its own App because events and output pile up over the life of one.
  for (const Case& c : cases) {
    App app;
    EXPECT_TRUE(app.Run(c.args)) << app.err.str();
    EXPECT_EQ(app.Events(), c.events) << testing::PrintToString(c.args);
    EXPECT_EQ(app.err.str(), "");
  }
}

TEST(Dispatch, UndeclaredFlagsTakeTheNextWordDuringTheWalk) {
  {
    App app;  // --nope takes "x", so "run" is found, and run rejects --nope
    EXPECT_EQ(app.Run({"--nope", "x", "run"}).error().message, "unknown flag: --nope");
    // The usage line names the command that rejected the flag, which shows how far the walk got:
    // run here, the root in the next block.
    EXPECT_TRUE(app.err.str().starts_with("Error: unknown flag: --nope\nUsage:\n  app run [target] [flags]\n"));
  }
  {
    App app;  // only one word after it: the walk ends at the root
    // -f belongs to run, so the root does not know it. With the walk ended at the root, the root
    // parses "-f" and fails.
    EXPECT_EQ(app.Run({"-f", "run"}).error().message, "unknown shorthand flag: 'f' in -f");
    EXPECT_TRUE(app.err.str().starts_with("Error: unknown shorthand flag: 'f' in -f\nUsage:\n  app [flags]\n"));
  }
  {
    App app;  // --help is not declared yet during the walk: it swallows "run"
    ASSERT_TRUE(app.Run({"--help", "run"}));
    App plain;
    ASSERT_TRUE(plain.Run({"--help"}));
    // Equal output shows that the swallowed "run" changed nothing: the help is the root's, not
    // run's.
    EXPECT_EQ(app.out.str(), plain.out.str());
    EXPECT_TRUE(app.out.str().starts_with("App does things.\n\nUsage:\n  app [flags]\n"));
  }
}

// The order checked here is flag errors, then --help, then --version, then the hook and the
// handler. An empty events string means that the run ended before the hook.
TEST(Dispatch, HelpBeforeVersionBeforeHookAndHandler) {
  struct Case {
    std::vector<std::string> args;
    std::string out_starts;
    std::string events;
  };
  // The help command is dispatched like other commands, so the hook runs before it, while the
  // --help flag ends the run earlier. A group without a handler also prints its help without
  // calling the hook.
  const Case cases[] = {
      {{"--version"}, "app version 9.9\n", ""},
      {{"-v"}, "app version 9.9\n", ""},
      {{"--version", "--help"}, "App does things.\n\n", ""},
      {{"-h"}, "App does things.\n\n", ""},
      {{"run", "-h", "--nope=1"}, "", ""},  // the flag error comes first
      {{"run", "--help"}, "Run the target.\nTwice if needed.\n\nUsage:\n", ""},
      {{"deep"}, "Group of commands\n\nUsage:\n  app deep [command]\n", ""},
      {{"help"}, "App does things.\n\n", "hook"},
      {{"help", "deep", "leaf"}, "A leaf\n\nUsage:\n  app deep leaf [flags]\n", "hook"},
  };
  for (const Case& c : cases) {
    App app;
    // The status is ignored because one row is meant to fail while the others succeed.
    app.Run(c.args);
    EXPECT_TRUE(app.out.str().starts_with(c.out_starts)) << testing::PrintToString(c.args) << app.out.str();
    EXPECT_EQ(app.Events(), c.events) << testing::PrintToString(c.args);
  }
  // The table compares only the start of the output; this compares all of it, so nothing may
  // follow the version line.
  App app;
  ASSERT_TRUE(app.Run({"--version"}));
  EXPECT_EQ(app.out.str(), "app version 9.9\n");
}

TEST(Dispatch, HelpCommandMatchesHelpFlag) {
  // The path "help" is included so that the help command must also describe itself: "help help"
  // against "help --help".
  for (const std::vector<std::string>& path : {std::vector<std::string>{"run"}, {"deep"}, {"deep", "leaf"}, {"help"}}) {
    App by_command, by_flag;
    std::vector<std::string> args = {"help"};
    // For the path "deep leaf" this compares "help deep leaf" with "deep leaf --help".
    args.insert(args.end(), path.begin(), path.end());
    ASSERT_TRUE(by_command.Run(args));
    std::vector<std::string> flag_args = path;
    flag_args.push_back("--help");
    ASSERT_TRUE(by_flag.Run(flag_args));
    EXPECT_EQ(by_command.out.str(), by_flag.out.str()) << path.back();
    // Without this check, two empty outputs would count as a match.
    EXPECT_NE(by_command.out.str(), "");
  }
}

TEST(Dispatch, UnknownCommandWithSuggestions) {
  App app;
  // The root has a handler, yet a word that names no child is refused instead of being passed to
  // it. The message names only that first word, not the "x" after it.
  Status st = app.Run({"-q", "rnu", "x"});
  ASSERT_FALSE(st);
  // The suggestion list ends in a newline of its own and printing adds another, which makes the
  // blank line before the hint below. Without suggestions, as for "zzzzzz", there is no blank
  // line.
  EXPECT_EQ(st.error().message, "unknown command \"rnu\" for \"app\"\n\nDid you mean this?\n\trun\n");
  EXPECT_EQ(app.err.str(),
            "Error: unknown command \"rnu\" for \"app\"\n\nDid you mean this?\n\trun\n\n"
            "Run 'app --help' for usage.\n");
  EXPECT_EQ(app.out.str(), "");
  EXPECT_EQ(app.Events(), "");

  App none;
  ASSERT_FALSE(none.Run({"zzzzzz"}));
  EXPECT_EQ(none.err.str(), "Error: unknown command \"zzzzzz\" for \"app\"\nRun 'app --help' for usage.\n");

  // The unknown word is quoted with escapes, so a quote or newline typed by the user cannot break
  // up the message line.
  App quoted;
  ASSERT_FALSE(quoted.Run({"a\"b\n"}));
  EXPECT_TRUE(quoted.err.str().starts_with("Error: unknown command \"a\\\"b\\n\" for \"app\"\n"));
}

TEST(Dispatch, HandlerAndHookErrorsPrintTheMessageOnceWithoutUsage) {
  App app;
  Status st = app.Run({"fail", "x"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "boom");
  // The usage mark decides whether help on usage follows the message. Errors from handlers and
  // hooks do not carry it, since the command line itself was well formed.
  EXPECT_FALSE(st.error().usage);
  EXPECT_EQ(app.err.str(), "Error: boom\n");
  EXPECT_EQ(app.Events(), "hook");

  App refused;  // a hook that fails stops the run before the handler
  ASSERT_FALSE(refused.Run({"--cfg", "refuse", "run", "x"}));
  EXPECT_EQ(refused.err.str(), "Error: not ready\n");
  EXPECT_EQ(refused.Events(), "hook(refuse)");
}

TEST(Dispatch, ArgumentRulesAreUsageErrorsCheckedBeforeTheHooks) {
  // Returns the App by pointer so that it never moves after its tree has stored addresses inside
  // it. The rule is set after construction, by looking run up among the children.
  auto app_with = [](ArgsRule rule) {
    auto app = std::make_unique<App>();
    for (Command* c : app->root->Children()) {
      if (c->Name() == "run") c->SetArgsRule(rule);
    }
    return app;
  };
  // The two flag blocks are aligned separately, so the descriptions start in different columns.
  // run's own flags and its --help come first, then those inherited from the root.
  const std::string usage =
      "Usage:\n"
      "  app run [target] [flags]\n"
      "\n"
      "Flags:\n"
      "  -f, --fast   go fast\n"
      "  -h, --help   help for run\n"
      "\n"
      "Global Flags:\n"
      "      --cfg string   config file\n"
      "  -q, --quiet        quiet output\n";
  struct Case {
    ArgsRule rule;
    std::vector<std::string> args;
    std::string err;  // empty: the handler runs
  };
  // NoArgs reports the first word as an unknown command instead of giving a count. A word after
  // "--" still counts as an argument, so "run -- -q" is refused for "-q".
  const Case cases[] = {
      {MaximumArgs(1), {"run", "a"}, ""},
      {MaximumArgs(1), {"run", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n" + usage},
      {NoArgs, {"run"}, ""},
      {NoArgs, {"run", "x"}, "Error: unknown command \"x\" for \"app run\"\n" + usage},
      {NoArgs, {"run", "--", "-q"}, "Error: unknown command \"-q\" for \"app run\"\n" + usage},
      {MinimumArgs(1), {"run"}, "Error: requires at least 1 arg(s), only received 0\n" + usage},
  };
  for (const Case& c : cases) {
    auto app = app_with(c.rule);
    Status st = app->Run(c.args);
    EXPECT_EQ(app->err.str(), c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(st.has_value(), c.err.empty());
    if (!c.err.empty()) {
      EXPECT_TRUE(st.error().usage);
      EXPECT_EQ(app->Events(), "") << "no hook before a usage error";
    }
  }
}

TEST(Dispatch, WordsForAGroupOfCommandsAreUnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The hint names the command where the walk stopped, so a typo under deep points to 'app deep
  // --help'. After "--" even the existing command run is not looked up, and the message says why.
  const Case cases[] = {
      {{"deep", "lefa"},
       "Error: unknown command \"lefa\" for \"app deep\"\n\nDid you mean this?\n\tleaf\n\n"
       "Run 'app deep --help' for usage.\n"},
      {{"deep", "nosuch"}, "Error: unknown command \"nosuch\" for \"app deep\"\nRun 'app deep --help' for usage.\n"},
      {{"--", "run"},
       "Error: unknown command \"run\" for \"app\" (words after \"--\" are arguments, not commands)\n"
       "Run 'app --help' for usage.\n"},
      {{"deep", "--", "x"},
       "Error: unknown command \"x\" for \"app deep\" (words after \"--\" are arguments, not commands)\n"
       "Run 'app deep --help' for usage.\n"},
  };
  for (const Case& c : cases) {
    App app;
    Status st = app.Run(c.args);
    ASSERT_FALSE(st) << testing::PrintToString(c.args);
    // These errors carry the usage mark too, but print a one-line hint where a broken argument
    // rule prints the full usage text.
    EXPECT_TRUE(st.error().usage);
    EXPECT_EQ(app.err.str(), c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(app.out.str(), "");
    EXPECT_EQ(app.Events(), "");
  }
}

TEST(Dispatch, UnknownHelpTopicIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The message lists all the words given, including those after the first unknown one.
  // Suggestions come from the deepest command found: "deep laef" finds deep, then offers its child
  // leaf. The hint names the root in each row.
  const Case cases[] = {
      {{"help", "nosuch", "x"}, "Error: unknown help topic [`nosuch` `x`]\nRun 'app --help' for usage.\n"},
      {{"help", "rnu"},
       "Error: unknown help topic [`rnu`]\n\nDid you mean this?\n\trun\n\nRun 'app --help' for usage.\n"},
      {{"help", "deep", "laef"},
       "Error: unknown help topic [`deep` `laef`]\n\nDid you mean this?\n\tleaf\n\nRun 'app --help' for usage.\n"},
  };
  for (const Case& c : cases) {
    App app;
    Status st = app.Run(c.args);
    ASSERT_FALSE(st) << testing::PrintToString(c.args);
    EXPECT_TRUE(st.error().usage);
    EXPECT_EQ(app.out.str(), "");
    EXPECT_EQ(app.err.str(), c.err) << testing::PrintToString(c.args);
  }
}

TEST(Usage, RootAndNestedHelpTexts) {
  App app;
  ASSERT_TRUE(app.Run({"--help"}));
  // completion and help are added by the library, and commands and flags are sorted by name, not
  // by declaration. The long text was declared with two trailing newlines, yet a single blank line
  // follows it. The root's persistent flags appear under "Flags" here, but under "Global Flags"
  // for a child.
  EXPECT_EQ(app.out.str(),
            "App does things.\n"
            "\n"
            "Usage:\n"
            "  app [flags]\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  deep        Group of commands\n"
            "  fail        Always fails\n"
            "  help        Help about any command\n"
            "  run         Run a target\n"
            "\n"
            "Flags:\n"
            "      --cfg string   config file\n"
            "  -h, --help         help for app\n"
            "  -q, --quiet        quiet output\n"
            "  -v, --version      version for app\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");

  App deep;
  ASSERT_TRUE(deep.Run({"deep"}));
  // With no handler, deep has no "app deep [flags]" line, and with no long text its short one
  // opens the help.
  EXPECT_EQ(deep.out.str(),
            "Group of commands\n"
            "\n"
            "Usage:\n"
            "  app deep [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        A leaf\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for deep\n"
            "\n"
            "Global Flags:\n"
            "      --cfg string   config file\n"
            "  -q, --quiet        quiet output\n"
            "\n"
            "Use \"app deep [command] --help\" for more information about a command.\n");
}

TEST(Usage, PaddingUseLineAndShorthandConflicts) {
  std::ostringstream out;
  auto handler = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
  Command root("tool", "Tool", "", handler);
  root.SetOut(&out);
  root.AddCommand(std::make_unique<Command>("a-really-long-name", "Long", "", handler));
  // The use line already contains [flags], so the usage below must not append it a second time.
  Command& host = root.AddCommand(std::make_unique<Command>("serve [flags] [dir]", "Serve", "", handler));
  host.LocalFlagSet().String("host", 'h', "", "host name");
  // A hidden command can be declared like the others but must not appear in the list of commands.
  root.AddCommand(std::make_unique<Command>("hidden", "Hidden", "", handler)).SetHidden(true);
  ASSERT_TRUE(root.Execute({"--help"}));
  // The name column grows with the longest name: 18 characters here plus one space, against 12
  // columns in the App listings, where "leaf" is followed by 8 spaces. No --version flag is listed
  // because this root sets no version.
  EXPECT_EQ(out.str(),
            "Tool\n"
            "\n"
            "Usage:\n"
            "  tool [flags]\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  a-really-long-name Long\n"
            "  completion         Generate the autocompletion script for the specified shell\n"
            "  help               Help about any command\n"
            "  serve              Serve\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for tool\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");

  // Empties the stream so that the next comparison sees only the second help text.
  out.str("");
  ASSERT_TRUE(root.Execute({"serve", "--help"}));
  // -h belongs to --host here, so --help goes without a shorthand.
  EXPECT_EQ(out.str(),
            "Serve\n"
            "\n"
            "Usage:\n"
            "  tool serve [flags] [dir]\n"
            "\n"
            "Flags:\n"
            "      --help          help for serve\n"
            "  -h, --host string   host name\n");
}

TEST(Suggestions, EditDistanceOrPrefixInDeclarationOrder) {
  auto handler = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
  std::ostringstream sink;
  Command root("quorvix", "", "", handler);
  root.SetOut(&sink);
  root.SetErr(&sink);
  for (const char* name : {"init", "scan", "push", "status"}) {
    root.AddCommand(std::make_unique<Command>(name, "", "", handler));
  }
  root.AddCommand(std::make_unique<Command>("secret", "", "", handler)).SetHidden(true);
  // The "COMP" row below depends on this run, because completion is not a child until then.
  ASSERT_TRUE(root.Execute({}));  // adds help and completion
  struct Case {
    std::string typed;
    std::vector<std::string> want;
  };
  // Case is ignored, and a name matches if it starts with the typed word or is at most two edits
  // away. "stat" offers scan (t to c, t to n) but not init, which takes three edits. "secrt" and
  // "hel" are each one edit from a name, but hidden commands and the help command are left out.
  const Case cases[] = {
      {"sacn", {"scan"}},
      {"s", {"scan", "status"}},
      {"SCAN", {"scan"}},
      {"xyz", {}},
      {"secrt", {}},
      {"hel", {}},
      {"COMP", {"completion"}},
      {"pus", {"push"}},
      {"stat", {"scan", "status"}},
      {"it", {"init"}},
      {"sta", {"scan", "status"}},
  };
  for (const Case& c : cases) EXPECT_EQ(root.SuggestionsFor(c.typed), c.want) << c.typed;
}

TEST(Completion, CandidatesForTheWordUnderTheCursor) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> names;
    int directive;
  };
  // The last word is the one being typed and the earlier ones are complete, so an empty last word
  // asks for everything possible at that point. A lone "-" lists long and short flags, while "--"
  // lists only long ones. An unknown command or flag before the cursor gives the error directive.
  const Case cases[] = {
      {{"r"}, {"run"}, kDirectiveNoFileComp},
      {{""}, {"completion", "deep", "fail", "help", "run"}, kDirectiveNoFileComp},
      {{"-q", "d"}, {"deep"}, kDirectiveNoFileComp},
      {{"deep", ""}, {"leaf"}, kDirectiveNoFileComp},
      {{"run", "--f"}, {"--fast"}, kDirectiveNoFileComp},
      {{"run", "-q", "--"}, {"--cfg", "--fast", "--help"}, kDirectiveNoFileComp},  // --quiet already given
      {{"run", "-"}, {"--cfg", "--fast", "-f", "--help", "-h", "--quiet", "-q"}, kDirectiveNoFileComp},
      {{"run", ""}, {}, kDirectiveDefault},           // file names
      {{"run", "--cfg", ""}, {}, kDirectiveDefault},  // a flag's value
      {{"run", "--cfg=x"}, {}, kDirectiveDefault},
      {{"run", "--", "-"}, {}, kDirectiveDefault},  // no flags after "--"
      {{"help", "d"}, {"deep"}, kDirectiveNoFileComp},
      {{"help", "deep", ""}, {"leaf"}, kDirectiveNoFileComp},
      {{"completion", ""}, {"bash", "fish", "powershell", "zsh"}, kDirectiveNoFileComp},
      {{"completion", "bash", ""}, {}, kDirectiveNoFileComp},
      {{"nosuch", ""}, {}, kDirectiveError},
      {{"run", "--nope", ""}, {}, kDirectiveError},
  };
  for (const Case& c : cases) {
    App app;
    // Complete works on the tree as it stands, so the added commands must exist first. --version
    // gets them added without running the hook or a handler.
    ASSERT_TRUE(app.Run({"--version"}));  // builds the tree's help and completion commands
    Completions got = Complete(*app.root, c.words);
    std::vector<std::string> names;
    for (const auto& [name, description] : got.candidates) names.push_back(name);
    EXPECT_EQ(names, c.names) << testing::PrintToString(c.words);
    EXPECT_EQ(got.directive, c.directive) << testing::PrintToString(c.words);
  }
}

TEST(Completion, RequestCommandIsHiddenAndAnswersWithDirective) {
  App app;
  ASSERT_TRUE(app.Run({"__complete", "-q", "r"}));
  // Each candidate is a line with name, tab and description, and the last line is the directive as
  // a number after a colon. The -q belongs to the command line being completed.
  EXPECT_EQ(app.out.str(), "run\tRun a target\n:4\n");
  EXPECT_EQ(app.Events(), "hook");

  App nodesc;
  ASSERT_TRUE(nodesc.Run({"__completeNoDesc", "run", "--f"}));
  EXPECT_EQ(nodesc.out.str(), "--fast\n:4\n");

  App later;  // exists only while it is called
  ASSERT_TRUE(later.Run({"run"}));
  for (Command* child : later.root->Children()) EXPECT_NE(child->Name(), "__complete");
  App as_argument;  // not first: an ordinary word
  ASSERT_TRUE(as_argument.Run({"run", "__complete"}));
  EXPECT_EQ(as_argument.Events(), "hook;run[__complete]");
  // The request command is recognized only as the very first word, so a flag before it makes it an
  // unknown command.
  App after_flag;
  EXPECT_FALSE(after_flag.Run({"-q", "__complete", "r"}));
  EXPECT_TRUE(after_flag.err.str().starts_with("Error: unknown command \"__complete\" for \"app\"\n"));
  // At least one word is required, even if empty, because the last word is the one to complete.
  App missing;
  EXPECT_EQ(missing.Run({"__complete"}).error().message, "requires at least 1 arg(s), only received 0");
}

TEST(Completion, ShellScriptsCallTheProgramBack) {
  for (const std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    App app;
    ASSERT_TRUE(app.Run({"completion", shell}));
    // The trailing space matters: it tells this name from "__completeNoDesc", which starts with
    // the same letters.
    EXPECT_NE(app.out.str().find("__complete "), std::string::npos) << shell;
    EXPECT_NE(app.out.str().find("'app'"), std::string::npos) << shell;
    App nodesc;
    ASSERT_TRUE(nodesc.Run({"completion", shell, "--no-descriptions"}));
    EXPECT_NE(nodesc.out.str().find("__completeNoDesc "), std::string::npos) << shell;
    App extra;
    EXPECT_EQ(extra.Run({"completion", shell, "x"}).error().message,
              "unknown command \"x\" for \"app completion " + shell + "\"");
  }
  App app;
  // completion without a shell is a group like deep, so it prints its help and the hook is not
  // called.
  ASSERT_TRUE(app.Run({"completion"}));
  EXPECT_TRUE(
      app.out.str().starts_with("Generate the autocompletion script for app for the specified shell.\n"
                                "See each sub-command's help for details on how to use the generated script.\n"
                                "\n"
                                "Usage:\n"
                                "  app completion [command]\n"
                                "\n"
                                "Available Commands:\n"
                                "  bash        Generate the autocompletion script for bash\n"));
  EXPECT_EQ(app.Events(), "");
}

}  // namespace
}  // namespace cli
