/*
 * Checks flag parsing, usage text and lookup on a FlagSet alone, without any command around it.
 * The parsing tests mostly go through one helper that declares the same five flags, parses one
 * argument list and copies the outcome into a plain struct. The remaining tests declare their own
 * sets where they need other flags, defaults or a bound variable. Messages and layouts are
 * compared in full.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// An empty error means that parsing succeeded.
struct Parsed {
  std::string error;
  bool verbose = false, force = false, quiet = false;
  std::string name, output;
  std::vector<std::string> args;
};

// The values are read even after a failed parse, so a test can see what was applied before the
// error. Dereferencing is sound because each name was declared above with the type asked for.
Parsed parse(const std::vector<std::string>& args) {
  FlagSet set;
  set.Bool("verbose", 'v', false, "verbose output");
  set.Bool("force", 'f', false, "force");
  set.Bool("quiet", 0, false, "quiet");
  set.String("name", 0, "", "a name");
  set.String("output", 'o', "", "output file");
  Parsed p;
  if (auto st = set.Parse(args); !st) p.error = st.error().message;
  p.verbose = *set.GetBool("verbose");
  p.force = *set.GetBool("force");
  p.quiet = *set.GetBool("quiet");
  p.name = *set.GetString("name");
  p.output = *set.GetString("output");
  p.args = set.Args();
  return p;
}

TEST(FlagParse, FormsOfFlags) {
  {
    Parsed p = parse({"-vf"});
    EXPECT_TRUE(p.verbose && p.force);
    EXPECT_EQ(p.error, "");
  }
  {
    // Only the first "=" separates name from value, so the value here is "x=y". Words that are not
    // flags may stand between flags and keep their order.
    Parsed p = parse({"a", "--verbose", "b", "--name=x=y", "--output", "out", "c"});
    EXPECT_TRUE(p.verbose);
    EXPECT_EQ(p.name, "x=y");
    EXPECT_EQ(p.output, "out");
    EXPECT_EQ(p.args, (std::vector<std::string>{"a", "b", "c"}));
  }
  EXPECT_EQ(parse({"--name", "--verbose"}).name, "--verbose");  // a text flag takes the next word, whatever it is
  EXPECT_EQ(parse({"--name="}).name, "");
  EXPECT_EQ(parse({"-ofile"}).output, "file");
  EXPECT_EQ(parse({"-o=file"}).output, "file");
  EXPECT_EQ(parse({"-o", "file"}).output, "file");
  {
    // Shorthands are read one by one: v takes no value, so reading goes on to o, which ends the
    // word and so takes the next one.
    Parsed p = parse({"-vo", "file", "x"});
    EXPECT_TRUE(p.verbose);
    EXPECT_EQ(p.output, "file");
    EXPECT_EQ(p.args, (std::vector<std::string>{"x"}));
  }
  for (const char* truthy : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_TRUE(parse({std::string("--verbose=") + truthy}).verbose) << truthy;
    EXPECT_TRUE(parse({std::string("-v=") + truthy}).verbose) << truthy;
  }
  for (const char* falsy : {"0", "f", "F", "false", "FALSE", "False"}) {
    // -v first sets the flag to true, so a false result shows that the later flag overrode it.
    EXPECT_FALSE(parse({"-v", std::string("--verbose=") + falsy}).verbose) << falsy;
  }
}

TEST(FlagParse, DashesAndPositionals) {
  {
    FlagSet set;
    set.Bool("verbose", 'v', false, "");
    // The first "--" ends the flags and is dropped, while the second is an ordinary word.
    // ArgsLenAtDash counts the words before the first one, here just "a".
    ASSERT_TRUE(set.Parse({"a", "--", "-v", "--", "b"}));
    EXPECT_FALSE(*set.GetBool("verbose"));
    EXPECT_EQ(set.Args(), (std::vector<std::string>{"a", "-v", "--", "b"}));
    EXPECT_EQ(set.ArgsLenAtDash(), 1);
  }
  EXPECT_EQ(parse({"-", ""}).args, (std::vector<std::string>{"-", ""}));
}

TEST(FlagParse, ErrorMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // "-v=" has nothing after the "=", so the "=" is looked up as a shorthand, while "-v=yes" passes
  // "yes" as the value. Shorthands are single bytes: of the two bytes c3 a9 the first is reported
  // alone, as the character U+00C3, and the full word follows unchanged. Rejected values are
  // quoted with escapes, so a newline shows as \n.
  const Case cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=3"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -vx"},
      {{"-v="}, "unknown shorthand flag: '=' in -v="},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
      {{"--name"}, "flag needs an argument: --name"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"-vo"}, "flag needs an argument: 'o' in -vo"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--="}, "bad flag syntax: --="},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--verbose=maybe"}, R"(invalid argument "maybe" for "-v, --verbose" flag: parsing "maybe": invalid syntax)"},
      {{"-v=yes"}, R"(invalid argument "yes" for "-v, --verbose" flag: parsing "yes": invalid syntax)"},
      {{"--quiet=\n"}, R"(invalid argument "\n" for "--quiet" flag: parsing "\n": invalid syntax)"},
      {{"--verbose="}, R"(invalid argument "" for "-v, --verbose" flag: parsing "": invalid syntax)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.args).error, c.want) << c.args[0];
  // Parsing stops at the error: nothing after it is applied.
  EXPECT_FALSE(parse({"--nope", "-v"}).verbose);
}

TEST(FlagParse, TextFlagWritesThroughToItsVariable) {
  std::string config = "stale";
  FlagSet set;
  set.String("config", 0, "", "config file", &config);
  // Declaring the flag stores its default at once, which replaces "stale" before anything is
  // parsed.
  EXPECT_EQ(config, "");
  ASSERT_TRUE(set.Parse({"--config", "a.yaml"}));
  EXPECT_EQ(config, "a.yaml");
  EXPECT_TRUE(set.Lookup("config")->changed);
}

TEST(FlagUsages, SortedAndAlignedThreeSpacesAfterTheWidest) {
  FlagSet set;
  set.String("config", 0, "", "config file (default is $HOME/.quorvix/config.yaml)");
  set.Bool("verbose", 'v', false, "verbose output");
  set.Bool("version", 0, false, "version for quorvix");
  set.Bool("help", 'h', false, "help for quorvix");
  // "--config string" is the widest at 15 characters, so descriptions start 18 columns after the
  // long names do: "--help" gets 12 spaces. Flags without a shorthand are indented so that the
  // long names line up.
  EXPECT_EQ(set.Usages(),
            "      --config string   config file (default is $HOME/.quorvix/config.yaml)\n"
            "  -h, --help            help for quorvix\n"
            "  -v, --verbose         verbose output\n"
            "      --version         version for quorvix\n");

  // A default is shown only when it is not false or empty, and text defaults are quoted with
  // escapes.
  FlagSet with_defaults;
  with_defaults.Bool("color", 'c', true, "colour");
  with_defaults.String("mode", 0, "fast \"x\"", "the mode");
  with_defaults.Bool("hidden", 0, false, "not shown").hidden = true;
  EXPECT_EQ(with_defaults.Usages(),
            "  -c, --color         colour (default true)\n"
            "      --mode string   the mode (default \"fast \\\"x\\\"\")\n");
}

TEST(FlagSet, LookupAndRedefinition) {
  FlagSet set;
  set.Bool("verbose", 'v', false, "");
  EXPECT_NE(set.ShorthandLookup('v'), nullptr);
  EXPECT_EQ(set.ShorthandLookup('x'), nullptr);
  EXPECT_FALSE(set.GetBool("nosuch"));
  // Asking for a flag with the wrong type gives an empty result, just like an unknown name.
  EXPECT_FALSE(set.GetString("verbose"));
  // A clash of names or of shorthands is a mistake in the program, so it throws, while bad user
  // input comes back as a status.
  EXPECT_THROW(set.Bool("verbose", 0, false, ""), std::logic_error);
  EXPECT_THROW(set.Bool("other", 'v', false, ""), std::logic_error);
}

}  // namespace
}  // namespace cli
