/*
 * Builds a manual page by appending roff text to one string, section after section. ManPage()
 * first lets the tree add its default flags and flattens it into a list of borrowed command
 * pointers, which the synopsis and command sections then both walk. Descriptions are cut into
 * blocks and written by the same code as the sections handed in by the caller. Text from commands,
 * flags and blocks goes through RoffEscape() before it is joined with requests and font changes,
 * so escaping must happen once, before the markup is added.
 */
#include "cli/manpage.h"

#include <algorithm>

#include "cli/text.h"

namespace cli {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Empty lines are kept, as they separate the blocks later: "a\n\nb" gives "a", "" and "b", and an
// empty text gives one empty line.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    out.emplace_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) return out;
    pos = nl + 1;
  }
}

bool indented(std::string_view line) { return startsWith(line, "\t") || startsWith(line, "  "); }

// A description as blocks: chunks between empty lines; a chunk whose every
// line is indented (a tab or two spaces) is shown as it is, without the indent.
std::vector<ManBlock> descriptionBlocks(std::string_view text) {
  std::vector<ManBlock> blocks;
  std::vector<std::string> chunk;
  // The chunk is literal only if every line is indented; one flush-left line turns it into a
  // paragraph whose lines keep their indent. Doing nothing on an empty chunk lets several empty
  // lines in a row count as one separator.
  auto flush = [&] {
    if (chunk.empty()) return;
    const bool literal = std::all_of(chunk.begin(), chunk.end(), [](const std::string& l) { return indented(l); });
    std::string joined;
    for (const std::string& l : chunk) {
      if (!joined.empty()) joined += '\n';
      // Only one level of indent goes: four leading spaces leave two. Reading l[0] is valid
      // because lines of white space alone never enter a chunk.
      joined += literal ? l.substr(l[0] == '\t' ? 1 : 2) : l;
    }
    blocks.push_back(literal ? ManLiteral(joined) : ManParagraph(joined));
    chunk.clear();
  };
  for (const std::string& line : lines(TrimTrailingSpace(text))) {
    if (TrimTrailingSpace(line).empty()) {
      flush();
    } else {
      chunk.push_back(line);
    }
  }
  // The trimmed text has no empty line at its end, so the last chunk is still pending here and
  // would be lost.
  flush();
  return blocks;
}

void writeBlocks(std::string& out, const std::vector<ManBlock>& blocks) {
  for (const ManBlock& block : blocks) {
    switch (block.kind) {
      case ManBlock::Kind::kParagraph: out += ".PP\n" + RoffEscape(block.text) + "\n"; break;
      case ManBlock::Kind::kTagged:
        out += ".TP\n" + RoffEscape(block.tag) + "\n" + RoffEscape(block.text) + "\n";
        break;
      // Filling is off between .nf and .fi, so roff keeps the line breaks; .fi and .RE restore
      // filling and margin for the block that follows.
      case ManBlock::Kind::kLiteral: out += ".PP\n.RS 4\n.nf\n" + RoffEscape(block.text) + "\n.fi\n.RE\n"; break;
    }
  }
}

std::string bold(std::string_view text) { return "\\fB" + RoffEscape(text) + "\\fR"; }

// For a text flag "out" with shorthand 'o' the term is "\fB\-o\fR, \fB\-\-out\fR \fIstring\fR"; a
// boolean has no value placeholder.
std::string flagTerm(const Flag& flag) {
  std::string term;
  if (flag.shorthand != 0) term += bold(std::string("-") + flag.shorthand) + ", ";
  term += bold("--" + flag.name);
  if (!flag.IsBool()) term += " \\fIstring\\fR";
  return term;
}

void writeFlags(std::string& out, const FlagSet& flags) {
  // The pointers are borrowed from `flags`, which keeps its own order; only this list is sorted.
  std::vector<const Flag*> sorted;
  for (const auto& flag : flags.All()) {
    if (!flag->hidden) sorted.push_back(flag.get());
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* flag : sorted) {
    out += ".TP\n" + flagTerm(*flag) + "\n" + RoffEscape(flag->usage);
    if (!flag->IsBool() && !flag->default_value.empty()) out += " (default " + RoffEscape(flag->default_value) + ")";
    out += "\n";
  }
}

bool listed(const Command& cmd) { return cmd.IsAvailableCommand() || cmd.IsHelpCommand(); }

// Depth first, children sorted by name, as help lists them.
void collect(Command& cmd, std::vector<Command*>& out) {
  for (Command* child : cmd.SortedChildren()) {
    // Skipping a child skips everything below it too, even commands that would be listed on their
    // own.
    if (!listed(*child)) continue;
    child->InitDefaultHelpFlag();
    out.push_back(child);
    collect(*child, out);
  }
}

// The use line with the command path in bold: "\fBquorvix scan\fR [path] [flags]".
std::string synopsisLine(const Command& cmd) {
  const std::string path = cmd.CommandPath();
  const std::string use = cmd.UseLine();
  // The clamp keeps substr() from throwing when the use line is shorter than the path; the rest is
  // then empty.
  return bold(path) + RoffEscape(use.substr(std::min(path.size(), use.size())));
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  // Starts true, so a leading dot or quote is guarded in every call, even where the caller puts
  // the result in the middle of a line. The \& prints nothing but stops roff from seeing a
  // request: ".git" becomes "\&.git".
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

std::string ManPage(Command& root, const ManPageInfo& info) {
  // These calls change the tree, and must come before the flag sets are read below for the added
  // flags to be described.
  root.InitDefaultHelpFlag();
  root.InitDefaultVersionFlag();
  std::vector<Command*> commands;
  collect(root, commands);

  const std::string name = root.Name();
  std::string out;
  out += ".TH \"" + upper(RoffEscape(name)) + "\" \"" + std::to_string(info.section) + "\" \"" + RoffEscape(info.date) +
         "\" \"" + RoffEscape(info.source) + "\" \"" + RoffEscape(info.manual) + "\"\n";
  out += ".SH NAME\n" + RoffEscape(name) + " \\- " + RoffEscape(root.Short()) + "\n";

  // Without .nf roff would fill the use lines into one paragraph.
  out += ".SH SYNOPSIS\n.nf\n";
  if (root.Runnable()) out += synopsisLine(root) + "\n";
  for (Command* cmd : commands) {
    // A command that cannot be run itself gets no use line here, but keeps its entry under
    // COMMANDS.
    if (cmd->Runnable()) out += synopsisLine(*cmd) + "\n";
  }
  out += ".fi\n";

  out += ".SH DESCRIPTION\n";
  writeBlocks(out, descriptionBlocks(root.Long().empty() ? root.Short() : root.Long()));

  if (!commands.empty()) {
    out += ".SH COMMANDS\n";
    for (Command* cmd : commands) {
      // The path replaces the bare name in front of the arguments: path "quorvix scan" with use
      // "scan [path]" gives "quorvix scan [path]".
      out += ".SS \"" + RoffEscape(cmd->CommandPath() + cmd->Use().substr(cmd->Name().size())) + "\"\n";
      writeBlocks(out, descriptionBlocks(cmd->Long().empty() ? cmd->Short() : cmd->Long()));
      FlagSet own;
      // All() returns a reference into the set, so the set is held in a variable for the whole
      // loop.
      const FlagSet local = cmd->LocalFlags();
      for (const auto& flag : local.All()) {
        // Help is described once, under OPTIONS, instead of below each command.
        if (flag->name != "help") own.Add(flag);
      }
      if (own.HasVisible()) {
        out += ".PP\nFlags:\n";
        writeFlags(out, own);
      }
    }
  }

  out += ".SH OPTIONS\n";
  FlagSet global;
  FlagSet own;
  for (const auto& flag : root.PersistentFlags().All()) global.Add(flag);
  // This is a new flag in the temporary set, not one of the tree. Declaring a name or shorthand
  // twice is a programming error, so the root's persistent flags must use neither "help" nor 'h'.
  global.Bool("help", 'h', false, "help for the command it follows");
  const FlagSet root_local = root.LocalFlags();
  for (const auto& flag : root_local.All()) {
    // Leaves out what the first list already shows, including "help", which is matched by name
    // although it is a different object.
    if (global.Lookup(flag->name) == nullptr) own.Add(flag);
  }
  out += ".PP\nAccepted by every command:\n";
  writeFlags(out, global);
  if (own.HasVisible()) {
    out += ".PP\nOf " + bold(name) + " alone:\n";
    writeFlags(out, own);
  }

  for (const ManSection& section : info.sections) {
    out += ".SH " + upper(RoffEscape(section.title)) + "\n";
    writeBlocks(out, section.blocks);
  }
  return out;
}

}  // namespace cli
