#pragma once

// The manual page of a command tree, in the roff "man" format: names, use
// lines, descriptions and flags come from the tree (the same that the help
// texts are made of); sections that only the program can write are handed in.

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

// One block of a section: a paragraph, a tagged paragraph (a term with its
// text indented below it) or lines shown as they are (examples, file contents).
struct ManBlock {
  enum class Kind { kParagraph, kTagged, kLiteral };
  Kind kind = Kind::kParagraph;
  std::string tag;   // kTagged only
  std::string text;  // line feeds separate lines; a paragraph's lines are filled
};

inline ManBlock ManParagraph(std::string text) { return {ManBlock::Kind::kParagraph, "", std::move(text)}; }
inline ManBlock ManTagged(std::string tag, std::string text) {
  return {ManBlock::Kind::kTagged, std::move(tag), std::move(text)};
}
inline ManBlock ManLiteral(std::string text) { return {ManBlock::Kind::kLiteral, "", std::move(text)}; }

struct ManSection {
  std::string title;  // written in capitals
  std::vector<ManBlock> blocks;
};

struct ManPageInfo {
  int section = 1;
  std::string date;    // shown in the footer, e.g. 2026-12-17
  std::string source;  // e.g. "quorvix 1.0.8"
  std::string manual = "User Commands";
  // After NAME, SYNOPSIS, DESCRIPTION, COMMANDS and OPTIONS, in this order.
  std::vector<ManSection> sections;
};

// The page of `root` and every command below it that help lists (hidden ones
// left out). Call after root.InitDefaultCommands(), so that the parser's own
// commands are described too; adds the default help and version flags.
std::string ManPage(Command& root, const ManPageInfo& info);

// `text` as roff input: backslashes and hyphens escaped, and no line that
// roff would read as a request.
std::string RoffEscape(std::string_view text);

}  // namespace cli
