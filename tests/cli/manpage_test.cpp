/*
 * Renders a command tree as a manual page in roff and compares the result with literal text. The
 * tree is declared as for a real program, completed with the default commands and passed to
 * ManPage with a few facts about the page, without ever being executed. The start and end of the
 * page are matched exactly, and the sections between them are searched for.
 */
#include "cli/manpage.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// Does nothing, but having a handler matters: group has none and so gets no synopsis line of its
// own.
Status none(Command&, const std::vector<std::string>&) { return {}; }

TEST(RoffEscape, NoRequestsNoEscapesNoHyphens) {
  EXPECT_EQ(RoffEscape("plain text"), "plain text");
  EXPECT_EQ(RoffEscape("--force a-b"), "\\-\\-force a\\-b");
  EXPECT_EQ(RoffEscape("C:\\path"), "C:\\epath");
  // A dot or quote at the start of a line would be read as a roff request, so \& goes before it;
  // within a line both are left alone.
  EXPECT_EQ(RoffEscape(".SH not a section\n'also not\nmid. line's"), "\\&.SH not a section\n\\&'also not\nmid. line's");
}

TEST(ManPage, DescribesTheWholeTreeFromItsDeclarations) {
  auto root = std::make_unique<Command>("app", "An app", "App does things.\n\nSecond paragraph.", none);
  root->SetVersion("1.2");
  root->PersistentFlags().String("cfg", 0, "", "config file");
  root->PersistentFlags().Bool("quiet", 'q', false, "quiet output");
  // Blank lines in the long text separate paragraphs, and lines indented by a tab become a literal
  // block.
  Command& run = root->AddCommand(std::make_unique<Command>(
      "run [target]", "Run a target", "Run the target.\n\n\tapp run x\n\tapp run y\n\n.dotted line", none));
  run.LocalFlagSet().Bool("fast", 'f', false, "go fast");
  Command& group = root->AddCommand(std::make_unique<Command>("group", "A group"));
  group.AddCommand(std::make_unique<Command>("leaf", "A leaf", "", none));
  auto secret = std::make_unique<Command>("secret", "Hidden", "", none);
  secret->SetHidden(true);
  root->AddCommand(std::move(secret));
  // Adds help and completion, which the expected synopsis lists, without running a command.
  root->InitDefaultCommands();

  ManPageInfo info;
  info.date = "2026-01-02";
  info.source = "app 1.2";
  info.sections.push_back({"Exit status", {ManTagged("0", "Success."), ManLiteral("$ app\n-x")}});
  const std::string page = ManPage(*root, info);

  // Synopsis lines are sorted by name, so group comes before run although it was declared later.
  // The command path is bold and the rest of the use line is not.
  const std::string want =
      ".TH \"APP\" \"1\" \"2026\\-01\\-02\" \"app 1.2\" \"User Commands\"\n"
      ".SH NAME\napp \\- An app\n"
      ".SH SYNOPSIS\n.nf\n"
      "\\fBapp\\fR [flags]\n"
      "\\fBapp completion bash\\fR [flags]\n"
      "\\fBapp completion fish\\fR [flags]\n"
      "\\fBapp completion powershell\\fR [flags]\n"
      "\\fBapp completion zsh\\fR [flags]\n"
      "\\fBapp group leaf\\fR [flags]\n"
      "\\fBapp help\\fR [command] [flags]\n"
      "\\fBapp run\\fR [target] [flags]\n"
      ".fi\n"
      ".SH DESCRIPTION\n.PP\nApp does things.\n.PP\nSecond paragraph.\n";
  EXPECT_EQ(page.substr(0, want.size()), want) << page;
  // A command's section lists only its own flags; --help and the inherited ones are left to
  // OPTIONS.
  const std::string run_section =
      ".SS \"app run [target]\"\n.PP\nRun the target.\n.PP\n.RS 4\n.nf\napp run x\napp run y\n.fi\n.RE\n"
      ".PP\n\\&.dotted line\n.PP\nFlags:\n.TP\n\\fB\\-f\\fR, \\fB\\-\\-fast\\fR\ngo fast\n";
  EXPECT_NE(page.find(run_section), std::string::npos) << page;
  // leaf has no long text, so its short one is used.
  EXPECT_NE(page.find(".SS \"app group leaf\"\n.PP\nA leaf\n"), std::string::npos) << page;
  // --help appears once with wording that fits every command, and --version stands apart because
  // only the root has it. The extra section comes last, its title in capitals.
  const std::string options =
      ".SH OPTIONS\n.PP\nAccepted by every command:\n"
      ".TP\n\\fB\\-\\-cfg\\fR \\fIstring\\fR\nconfig file\n"
      ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for the command it follows\n"
      ".TP\n\\fB\\-q\\fR, \\fB\\-\\-quiet\\fR\nquiet output\n"
      ".PP\nOf \\fBapp\\fR alone:\n.TP\n\\fB\\-v\\fR, \\fB\\-\\-version\\fR\nversion for app\n"
      ".SH EXIT STATUS\n.TP\n0\nSuccess.\n.PP\n.RS 4\n.nf\n$ app\n\\-x\n.fi\n.RE\n";
  EXPECT_TRUE(page.ends_with(options)) << page;
  EXPECT_EQ(page.find("secret"), std::string::npos);
  EXPECT_EQ(page.find("__complete"), std::string::npos);
}

}  // namespace
}  // namespace cli
