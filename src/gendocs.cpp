// Build-time generator of the installed documentation: the manual page and the
// shell completion files, from the same command tree that the tool runs, and the
// Debian package's changelog, from CHANGELOG.md.
//
//   quorvix_docs OUTDIR DATE   writes quorvix.1, quorvix.bash, _quorvix, quorvix.fish
//   quorvix_docs --debian-changelog CHANGELOG VERSION MAINTAINER OUT
//                              writes OUT: the sections of CHANGELOG from VERSION down

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// "Thu, 17 Dec 2026 00:00:00 +0000" for "2026-12-17": the date form of a
// Debian changelog's trailer line.
std::string debianDate(int y, unsigned m, unsigned d) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!date.ok()) return "";
  const std::chrono::weekday day{std::chrono::sys_days(date)};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d 00:00:00 +0000", kDays[day.c_encoding()], d, kMonths[m - 1], y);
  return text;
}

// CHANGELOG.md's sections "## VERSION (YYYY-MM-DD)" made Debian changelog entries,
// from `version` down ("## Unreleased" and anything newer left out). A section
// holds bullets ("- ") and their continuation lines (indented by two spaces);
// anything else there is refused, so that the package never carries a mangled entry.
bool debianChangelog(const std::string& markdown, const std::string& version, const std::string& maintainer,
                     std::string& out, std::string& problem) {
  const std::regex heading(R"(## ([0-9]+\.[0-9]+\.[0-9]+) \(([0-9]{4})-([0-9]{2})-([0-9]{2})\))");
  std::istringstream in(markdown);
  std::string line, trailer;
  bool started = false;
  auto close = [&] {
    if (!trailer.empty()) out += "\n -- " + maintainer + "  " + trailer + "\n";
    trailer.clear();
  };
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch m;
    if (line.starts_with("## ")) {
      if (!std::regex_match(line, m, heading)) {
        if (started) return problem = "line " + std::to_string(number) + ": not a version heading", false;
        continue;
      }
      if (!started && m[1] != version) continue;
      close();
      trailer = debianDate(std::stoi(m[2]), std::stoul(m[3]), std::stoul(m[4]));
      if (trailer.empty()) return problem = "line " + std::to_string(number) + ": no such date", false;
      if (started) out += "\n";
      out += "quorvix (" + m[1].str() + ") stable; urgency=medium\n\n";
      started = true;
    } else if (!started || line.empty()) {
      continue;
    } else if (line.starts_with("- ")) {
      out += "  * " + line.substr(2) + "\n";
    } else if (line.starts_with("  ") && line.find_first_not_of(' ') != std::string::npos) {
      out += "    " + line.substr(line.find_first_not_of(' ')) + "\n";
    } else {
      return problem = "line " + std::to_string(number) + ": neither a bullet nor its continuation", false;
    }
  }
  close();
  if (!started) problem = "no section \"## " + version + " (YYYY-MM-DD)\"";
  return started;
}

int writeDebianChangelog(const std::string& changelog, const std::string& version, const std::string& maintainer,
                         const std::string& path) {
  std::ifstream in(changelog, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "quorvix_docs: cannot read " << changelog << "\n";
    return 1;
  }
  std::string out, problem;
  if (!debianChangelog(text.str(), version, maintainer, out, problem)) {
    std::cerr << "quorvix_docs: " << changelog << ": " << problem << "\n";
    return 1;
  }
  return writeFile(path, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--debian-changelog") {
    return writeDebianChangelog(argv[2], argv[3], argv[4], argv[5]);
  }
  if (argc != 3) {
    std::cerr << "usage: quorvix_docs OUTDIR DATE | quorvix_docs --debian-changelog CHANGELOG VERSION MAINTAINER OUT\n";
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
