#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diffstat/line_diff.h"
#include "diffstat/line_diff_internal.h"

namespace quorvix::diffstat {
namespace {

// Most cases write one line per letter: Lines("abc") is "a\nb\nc\n".
std::string Lines(std::string_view letters) {
  std::string text;
  for (char c : letters) {
    text += c;
    text += '\n';
  }
  return text;
}

std::vector<std::string_view> SplitAll(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

// Runs written as "=ab -c +d": op, then the first letter of each of the run's lines.
std::string Show(std::span<const LineRun> runs, std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> old_lines = SplitAll(old_text);
  std::vector<std::string_view> new_lines = SplitAll(new_text);
  std::string s;
  for (const LineRun& r : runs) {
    if (!s.empty()) s += ' ';
    s += r.op == LineOp::Equal ? '=' : r.op == LineOp::Insert ? '+' : '-';
    const auto& side = r.op == LineOp::Insert ? new_lines : old_lines;
    const size_t begin = r.op == LineOp::Insert ? r.new_begin : r.old_begin;
    for (size_t i = 0; i < r.lines; ++i) s += side.at(begin + i).front();
  }
  return s;
}

std::string Diff(std::string_view old_letters, std::string_view new_letters, const LineDiffOptions& options = {}) {
  const std::string a = Lines(old_letters);
  const std::string b = Lines(new_letters);
  return Show(DiffLineRuns(a, b, options), a, b);
}

LineDiffOptions NoTimeout() {
  LineDiffOptions o;
  o.timeout = std::chrono::steady_clock::duration::zero();
  return o;
}

TEST(LineDiff, ShortcutsOfTheAlgorithm) {
  struct Case {
    const char* old_letters;
    const char* new_letters;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           // One side empty.
           {"", "abc", "+abc"},
           {"abc", "", "-abc"},
           // Common prefix and suffix only.
           {"abc", "ab123c", "=ab +123 =c"},
           {"a123bc", "abc", "=a -123 =bc"},
           // The shorter middle inside the longer one, either way round.
           {"abc", "a123b456c", "=a +123 =b +456 =c"},
           {"a123b456c", "abc", "=a -123 =b -456 =c"},
           {"a", "xay", "+x =a +y"},
           // A single line not found in the other side: delete and insert.
           {"xay", "b", "-xay +b"},
           {"xyz", "x1yz2", "=x +1 =yz +2"},
           {"x1z", "xy", "=x -1z +y"},
           // Nothing in common.
           {"abc", "xyz", "-abc +xyz"},
       }) {
    EXPECT_EQ(Diff(c.old_letters, c.new_letters), c.want) << c.old_letters << " -> " << c.new_letters;
  }
}

TEST(LineDiff, BisectionSplitsAtTheMiddleSnake) {
  // Three lines each, too short for half-match, no shortcut applies.
  EXPECT_EQ(Diff("cat", "map"), "-c +m =a -t +p");
  EXPECT_EQ(Diff("abcdef", "axcyez"), "=a -b +x =c -d +y =e -f +z");
}

TEST(LineDiff, HalfMatchCanGiveALongerEditAndTheCountsFollowIt) {
  // old qHilloHelloHew, new xHelloHeHulloy (14 lines each, no common first or last
  // line, neither inside the other). The longer side is new (equal lengths pick it).
  // Seed at new[4..7) = "loH" (a quarter of 14, from ceil(14/4) = 4) occurs in old at 4
  // and 9; at 9 it extends back 3 ("Hel") and forward 4 ("loHe"): the common run
  // "HelloHe", 7 lines, at least half of 14. The seed at ceil(14/2) = 7, "eHu", is not
  // in old. So the problem splits into qHillo -> x and w -> Hulloy, which share no line:
  // 7 deleted and 7 inserted lines. The shortest script keeps the common subsequence
  // H,l,l,o,H,e,l,l,o (9 lines): 5 and 5, which is what the algorithm finds with
  // half-match off (no time limit).
  const std::string a = Lines("qHilloHelloHew");
  const std::string b = Lines("xHelloHeHulloy");
  EXPECT_EQ(Diff("qHilloHelloHew", "xHelloHeHulloy"), "-qHillo +x =HelloHe -w +Hulloy");
  LineDiffStats st = DiffLineStats(a, b);
  EXPECT_EQ(st.deletions, 7);
  EXPECT_EQ(st.additions, 7);
  EXPECT_EQ(st.runs, 5u);

  EXPECT_EQ(Diff("qHilloHelloHew", "xHelloHeHulloy", NoTimeout()), "-q +x =H -i +e =lloHe +Hu =llo -Hew +y");
  int64_t added = 0;
  int64_t deleted = 0;
  for (const LineRun& r : DiffLineRuns(a, b, NoTimeout())) {
    if (r.op == LineOp::Insert) added += static_cast<int64_t>(r.lines);
    if (r.op == LineOp::Delete) deleted += static_cast<int64_t>(r.lines);
  }
  EXPECT_EQ(added, 5);
  EXPECT_EQ(deleted, 5);
}

TEST(LineDiff, HalfMatchSplitsAroundTheLongestCommonRun) {
  // New is the longer side (10 lines). Seed new[3..5) = "45" is at old 2 and grows to
  // "345678"; seed new[5..7) = "67" grows to the same run. Neither wins on length, so
  // the second is taken; it splits the same way.
  EXPECT_EQ(Diff("a345678z", "1234567890"), "-a +12 =345678 -z +90");
  // Several places of the seed: the longest run wins.
  EXPECT_EQ(Diff("121231234123451234123121", "a1234123451234z"), "-12123 +a =1234123451234 -123121 +z");
}

TEST(LineDiff, MergeCleanUpSlidesAnEditOverAnEquality) {
  // ac -> abac: prefix a and suffix c leave the insertion "ba" between them; it ends
  // with the equality before it, so it slides left over it: +ab =ac.
  const std::string a = Lines("ac");
  const std::string b = Lines("abac");
  std::vector<LineRun> runs = DiffLineRuns(a, b);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (LineRun{LineOp::Insert, 2, 0, 0}));
  EXPECT_EQ(runs[1], (LineRun{LineOp::Equal, 2, 0, 2}));
}

TEST(LineDiff, MergeCleanUpOnGivenScripts) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, const char*>> script;  // op and the letters of its lines
    const char* want;
  };
  const std::vector<Case> cases = {
      {"equalities", {{'=', "a"}, {'=', "b"}, {'=', "c"}}, "=abc"},
      {"deletions", {{'-', "a"}, {'-', "b"}, {'-', "c"}}, "-abc"},
      {"insertions", {{'+', "a"}, {'+', "b"}, {'+', "c"}}, "+abc"},
      {"interweave", {{'-', "a"}, {'+', "b"}, {'-', "c"}, {'+', "d"}, {'=', "e"}, {'=', "f"}}, "-ac +bd =ef"},
      {"prefix and suffix", {{'-', "a"}, {'+', "abc"}, {'-', "dc"}}, "=a -d +b =c"},
      {"prefix and suffix into equalities",
       {{'=', "x"}, {'-', "a"}, {'+', "abc"}, {'-', "dc"}, {'=', "y"}},
       "=xa -d +b =cy"},
      {"slide left", {{'=', "a"}, {'+', "ba"}, {'=', "c"}}, "+ab =ac"},
      {"slide right", {{'=', "c"}, {'+', "ab"}, {'=', "a"}}, "=ca +ba"},
      {"slide left twice", {{'=', "a"}, {'-', "b"}, {'=', "c"}, {'-', "ac"}, {'=', "x"}}, "-abc =acx"},
      {"slide right twice", {{'=', "x"}, {'-', "ca"}, {'=', "c"}, {'-', "b"}, {'=', "a"}}, "=xca -cba"},
      // The suffix b moves into the equality and leaves the deletion empty; the empty
      // deletion stays in the list.
      {"emptied edit kept", {{'-', "b"}, {'+', "ab"}, {'=', "c"}}, "- +a =bc"},
      // The common x moves to a new equality in front; the insertion bx now ends with
      // it, but the emptied deletion between them keeps it from sliding.
      {"emptied edit blocks a slide", {{'-', "x"}, {'+', "xbx"}, {'=', "c"}}, "=x - +bx =c"},
  };
  for (const Case& c : cases) {
    std::string old_text;
    std::string new_text;
    std::vector<LineRun> runs;
    for (const auto& [op, letters] : c.script) {
      const std::string text = Lines(letters);
      if (op != '+') old_text += text;
      if (op != '-') new_text += text;
      runs.push_back({op == '='   ? LineOp::Equal
                      : op == '+' ? LineOp::Insert
                                  : LineOp::Delete,
                      std::string_view(letters).size(), 0, 0});
    }
    std::vector<std::string_view> old_lines = SplitAll(old_text);
    std::vector<std::string_view> new_lines = SplitAll(new_text);
    ASSERT_TRUE(CleanupMergeLineRuns(old_lines, new_lines, runs)) << c.name;
    EXPECT_EQ(Show(runs, old_text, new_text), c.want) << c.name;
  }

  // A script that does not turn the old lines into the new ones is refused.
  std::vector<std::string_view> one = {"a\n"};
  std::vector<LineRun> wrong = {{LineOp::Equal, 2, 0, 0}};
  EXPECT_FALSE(CleanupMergeLineRuns(one, one, wrong));
  EXPECT_EQ(wrong[0].lines, 2u);
}

TEST(LineDiff, CountsOfEdgeContents) {
  struct Case {
    const char* name;
    std::string old_text;
    std::string new_text;
    int64_t additions;
    int64_t deletions;
    size_t runs;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"both empty", "", "", 0, 0, 0},
           {"identical", "a\nb\n", "a\nb\n", 0, 0, 1},
           {"identical without final newline", "a\nb", "a\nb", 0, 0, 1},
           {"added file", "", "a\nb\nc", 3, 0, 1},
           {"deleted file", "a\n\n", "", 0, 2, 1},
           // The last line gains its newline and one line follows: "b" and "b\n" differ.
           {"newline added to last line", "a\nb", "a\nb\nc\n", 2, 1, 3},
           {"newline removed from last line", "a\nb\n", "a\nb", 1, 1, 3},
           {"line ending to CRLF", "a\nb\nc\n", "a\nb\r\nc\n", 1, 1, 4},
           {"symbolic link target", "../x", "../y", 1, 1, 2},
           {"lone newlines", "\n", "\n\n", 1, 0, 2},
       }) {
    LineDiffStats st = DiffLineStats(c.old_text, c.new_text);
    EXPECT_EQ(st.additions, c.additions) << c.name;
    EXPECT_EQ(st.deletions, c.deletions) << c.name;
    EXPECT_EQ(st.runs, c.runs) << c.name;
    // An absent side, as a file's patch has it, is a view without data at all.
    if (c.old_text.empty() || c.new_text.empty()) {
      const std::string_view old_side = c.old_text.empty() ? std::string_view() : std::string_view(c.old_text);
      const std::string_view new_side = c.new_text.empty() ? std::string_view() : std::string_view(c.new_text);
      EXPECT_EQ(DiffLineStats(old_side, new_side).additions, c.additions) << c.name;
    }
  }
}

TEST(LineDiff, DeadlineTurnsTheRestIntoOneDeletionAndOneInsertion) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  int calls = 0;
  LineDiffOptions options;
  options.timeout = std::chrono::hours(1);
  // The first reading sets the deadline; every later one is two hours on.
  options.clock = [&] { return ++calls == 1 ? t0 : t0 + std::chrono::hours(2); };
  EXPECT_EQ(Diff("cat", "map", options), "-cat +map");
  EXPECT_GT(calls, 1);

  // A clock that stays before the deadline changes nothing.
  options.clock = [&] { return t0; };
  EXPECT_EQ(Diff("cat", "map", options), "-c +m =a -t +p");

  // Only the part left to the bisection is given up: the common first and last lines
  // were compared before it.
  calls = 0;
  options.clock = [&] { return ++calls == 1 ? t0 : t0 + std::chrono::hours(2); };
  EXPECT_EQ(Diff("xcaty", "xmapy", options), "=x -cat +map =y");
  // Time that runs out within the bisection, after its first step.
  calls = 0;
  options.clock = [&] { return ++calls <= 2 ? t0 : t0 + std::chrono::hours(2); };
  EXPECT_EQ(Diff("qaz", "waq", options), "-qaz +waq");
  options.clock = [&] { return t0; };
  EXPECT_NE(Diff("qaz", "waq", options), "-qaz +waq");
}

// ---------------------------------------------------------------------------------
// Randomised checks.

// A direct transcription of the published algorithm on strings, one character per
// unit, with no speed-ups: the engine under test must give exactly its runs.
namespace reference {

enum Op { kDel = -1, kEq = 0, kIns = 1 };
struct D {
  Op op;
  std::string text;
};
using Diffs = std::vector<D>;

size_t Prefix(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}
size_t Suffix(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  return n;
}

void CleanupMerge(Diffs& diffs) {
  diffs.push_back({kEq, ""});
  size_t pointer = 0;
  int count_delete = 0;
  int count_insert = 0;
  std::string text_delete;
  std::string text_insert;
  while (pointer < diffs.size()) {
    if (diffs[pointer].op == kIns) {
      ++count_insert;
      text_insert += diffs[pointer].text;
      ++pointer;
    } else if (diffs[pointer].op == kDel) {
      ++count_delete;
      text_delete += diffs[pointer].text;
      ++pointer;
    } else {
      if (count_delete + count_insert > 1) {
        if (count_delete != 0 && count_insert != 0) {
          size_t k = Prefix(text_insert, text_delete);
          if (k != 0) {
            size_t x = pointer - count_delete - count_insert;
            if (x > 0 && diffs[x - 1].op == kEq) {
              diffs[x - 1].text += text_insert.substr(0, k);
            } else {
              diffs.insert(diffs.begin(), {kEq, text_insert.substr(0, k)});
              ++pointer;
            }
            text_insert.erase(0, k);
            text_delete.erase(0, k);
          }
          k = Suffix(text_insert, text_delete);
          if (k != 0) {
            diffs[pointer].text = text_insert.substr(text_insert.size() - k) + diffs[pointer].text;
            text_insert.resize(text_insert.size() - k);
            text_delete.resize(text_delete.size() - k);
          }
        }
        size_t first = pointer - count_delete - count_insert;
        diffs.erase(diffs.begin() + static_cast<long>(first), diffs.begin() + static_cast<long>(pointer));
        pointer = first;
        if (count_delete != 0) diffs.insert(diffs.begin() + static_cast<long>(pointer++), {kDel, text_delete});
        if (count_insert != 0) diffs.insert(diffs.begin() + static_cast<long>(pointer++), {kIns, text_insert});
        ++pointer;
      } else if (pointer != 0 && diffs[pointer - 1].op == kEq) {
        diffs[pointer - 1].text += diffs[pointer].text;
        diffs.erase(diffs.begin() + static_cast<long>(pointer));
      } else {
        ++pointer;
      }
      count_delete = count_insert = 0;
      text_delete.clear();
      text_insert.clear();
    }
  }
  if (diffs.back().text.empty()) diffs.pop_back();

  bool changes = false;
  for (pointer = 1; pointer + 1 < diffs.size(); ++pointer) {
    if (diffs[pointer - 1].op != kEq || diffs[pointer + 1].op != kEq) continue;
    const std::string& prev = diffs[pointer - 1].text;
    const std::string& next = diffs[pointer + 1].text;
    std::string& cur = diffs[pointer].text;
    if (cur.size() >= prev.size() && cur.compare(cur.size() - prev.size(), prev.size(), prev) == 0) {
      cur = prev + cur.substr(0, cur.size() - prev.size());
      diffs[pointer + 1].text = prev + next;
      diffs.erase(diffs.begin() + static_cast<long>(pointer - 1));
      changes = true;
    } else if (cur.compare(0, next.size(), next) == 0 && cur.size() >= next.size()) {
      diffs[pointer - 1].text += next;
      cur = cur.substr(next.size()) + next;
      diffs.erase(diffs.begin() + static_cast<long>(pointer + 1));
      changes = true;
    }
  }
  if (changes) CleanupMerge(diffs);
}

struct Differ {
  bool half_match = true;

  Diffs Main(const std::string& t1, const std::string& t2) {
    if (t1 == t2) return t1.empty() ? Diffs{} : Diffs{{kEq, t1}};
    size_t p = Prefix(t1, t2);
    std::string a = t1.substr(p);
    std::string b = t2.substr(p);
    size_t s = Suffix(a, b);
    std::string suffix = a.substr(a.size() - s);
    a.resize(a.size() - s);
    b.resize(b.size() - s);
    Diffs d = Compute(a, b);
    if (p != 0) d.insert(d.begin(), {kEq, t1.substr(0, p)});
    if (s != 0) d.push_back({kEq, suffix});
    CleanupMerge(d);
    return d;
  }

  Diffs Compute(const std::string& a, const std::string& b) {
    if (a.empty()) return {{kIns, b}};
    if (b.empty()) return {{kDel, a}};
    const std::string& lt = a.size() > b.size() ? a : b;
    const std::string& st = a.size() > b.size() ? b : a;
    if (size_t i = lt.find(st); i != std::string::npos) {
      Op op = a.size() > b.size() ? kDel : kIns;
      return {{op, lt.substr(0, i)}, {kEq, st}, {op, lt.substr(i + st.size())}};
    }
    if (st.size() == 1) return {{kDel, a}, {kIns, b}};
    if (half_match) {
      if (auto hm = HalfMatch(a, b)) {
        Diffs d = Main((*hm)[0], (*hm)[2]);
        d.push_back({kEq, (*hm)[4]});
        Diffs tail = Main((*hm)[1], (*hm)[3]);
        d.insert(d.end(), tail.begin(), tail.end());
        return d;
      }
    }
    return Bisect(a, b);
  }

  using Split = std::array<std::string, 5>;

  std::optional<Split> HalfMatch(const std::string& a, const std::string& b) {
    const std::string& lt = a.size() > b.size() ? a : b;
    const std::string& st = a.size() > b.size() ? b : a;
    if (lt.size() < 4 || st.size() * 2 < lt.size()) return std::nullopt;
    auto hm1 = HalfMatchI(lt, st, (lt.size() + 3) / 4);
    auto hm2 = HalfMatchI(lt, st, (lt.size() + 1) / 2);
    std::optional<Split> hm;
    if (!hm1 && !hm2) return std::nullopt;
    if (!hm2) {
      hm = hm1;
    } else if (!hm1) {
      hm = hm2;
    } else {
      hm = (*hm1)[4].size() > (*hm2)[4].size() ? hm1 : hm2;
    }
    if (a.size() > b.size()) return hm;
    return Split{(*hm)[2], (*hm)[3], (*hm)[0], (*hm)[1], (*hm)[4]};
  }

  std::optional<Split> HalfMatchI(const std::string& lt, const std::string& st, size_t i) {
    const std::string seed = lt.substr(i, lt.size() / 4);
    Split best;
    for (size_t j = st.find(seed); j != std::string::npos; j = st.find(seed, j + 1)) {
      size_t pre = Prefix(std::string_view(lt).substr(i), std::string_view(st).substr(j));
      size_t suf = Suffix(std::string_view(lt).substr(0, i), std::string_view(st).substr(0, j));
      if (best[4].size() < suf + pre) {
        best = {lt.substr(0, i - suf), lt.substr(i + pre), st.substr(0, j - suf), st.substr(j + pre),
                st.substr(j - suf, suf + pre)};
      }
    }
    if (best[4].size() * 2 < lt.size()) return std::nullopt;
    return best;
  }

  Diffs Bisect(const std::string& t1, const std::string& t2) {
    const int n = static_cast<int>(t1.size());
    const int m = static_cast<int>(t2.size());
    const int max_d = (n + m + 1) / 2;
    const int off = max_d;
    std::vector<int> v1(static_cast<size_t>(2 * max_d), -1);
    std::vector<int> v2(static_cast<size_t>(2 * max_d), -1);
    v1[static_cast<size_t>(off + 1)] = 0;
    v2[static_cast<size_t>(off + 1)] = 0;
    const int delta = n - m;
    const bool front = delta % 2 != 0;
    int k1s = 0, k1e = 0, k2s = 0, k2e = 0;
    auto V = [](std::vector<int>& v, int i) -> int& { return v.at(static_cast<size_t>(i)); };
    for (int d = 0; d < max_d; ++d) {
      for (int k1 = -d + k1s; k1 <= d - k1e; k1 += 2) {
        int o = off + k1;
        int x1 = (k1 == -d || (k1 != d && V(v1, o - 1) < V(v1, o + 1))) ? V(v1, o + 1) : V(v1, o - 1) + 1;
        int y1 = x1 - k1;
        while (x1 < n && y1 < m && t1[static_cast<size_t>(x1)] == t2[static_cast<size_t>(y1)]) ++x1, ++y1;
        V(v1, o) = x1;
        if (x1 > n) {
          k1e += 2;
        } else if (y1 > m) {
          k1s += 2;
        } else if (front) {
          int o2 = off + delta - k1;
          if (o2 >= 0 && o2 < 2 * max_d && V(v2, o2) != -1 && x1 >= n - V(v2, o2)) return SplitAt(t1, t2, x1, y1);
        }
      }
      for (int k2 = -d + k2s; k2 <= d - k2e; k2 += 2) {
        int o = off + k2;
        int x2 = (k2 == -d || (k2 != d && V(v2, o - 1) < V(v2, o + 1))) ? V(v2, o + 1) : V(v2, o - 1) + 1;
        int y2 = x2 - k2;
        while (x2 < n && y2 < m && t1[static_cast<size_t>(n - x2 - 1)] == t2[static_cast<size_t>(m - y2 - 1)])
          ++x2, ++y2;
        V(v2, o) = x2;
        if (x2 > n) {
          k2e += 2;
        } else if (y2 > m) {
          k2s += 2;
        } else if (!front) {
          int o1 = off + delta - k2;
          if (o1 >= 0 && o1 < 2 * max_d && V(v1, o1) != -1) {
            int x1 = V(v1, o1);
            int y1 = off + x1 - o1;
            if (x1 >= n - x2) return SplitAt(t1, t2, x1, y1);
          }
        }
      }
    }
    return {{kDel, t1}, {kIns, t2}};
  }

  Diffs SplitAt(const std::string& t1, const std::string& t2, int x, int y) {
    Diffs d = Main(t1.substr(0, static_cast<size_t>(x)), t2.substr(0, static_cast<size_t>(y)));
    Diffs tail = Main(t1.substr(static_cast<size_t>(x)), t2.substr(static_cast<size_t>(y)));
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
  }
};

}  // namespace reference

size_t LongestCommonSubsequence(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1, 0);
  for (char ca : a) {
    size_t diag = 0;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = ca == b[j - 1] ? diag + 1 : std::max(row[j], row[j - 1]);
      diag = up;
    }
  }
  return row[b.size()];
}

// Rebuilds both contents from the runs and checks the shape and the counts.
void CheckRuns(std::span<const LineRun> runs, const LineDiffStats& st, const std::string& old_text,
               const std::string& new_text) {
  std::vector<std::string_view> old_lines = SplitAll(old_text);
  std::vector<std::string_view> new_lines = SplitAll(new_text);
  std::string rebuilt_old;
  std::string rebuilt_new;
  size_t at_old = 0;
  size_t at_new = 0;
  int64_t additions = 0;
  int64_t deletions = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const LineRun& r = runs[i];
    ASSERT_EQ(r.old_begin, at_old);
    ASSERT_EQ(r.new_begin, at_new);
    std::string text;
    for (size_t k = 0; k < r.lines; ++k) {
      if (r.op == LineOp::Equal) {
        ASSERT_EQ(old_lines.at(at_old + k), new_lines.at(at_new + k));
      }
      text += r.op == LineOp::Insert ? new_lines.at(at_new + k) : old_lines.at(at_old + k);
    }
    if (r.op != LineOp::Insert) {
      rebuilt_old += text;
      at_old += r.lines;
    }
    if (r.op != LineOp::Delete) {
      rebuilt_new += text;
      at_new += r.lines;
    }
    // A chunk's count: newline bytes, plus one when its last byte is not a newline.
    int64_t count = std::count(text.begin(), text.end(), '\n');
    if (!text.empty() && text.back() != '\n') ++count;
    ASSERT_EQ(count, static_cast<int64_t>(r.lines));
    if (r.op == LineOp::Insert) additions += count;
    if (r.op == LineOp::Delete) deletions += count;
    // Maximal runs: no two equalities in a row, edits between two equalities as at
    // most one deletion followed by at most one insertion.
    if (i > 0) {
      const LineOp prev = runs[i - 1].op;
      ASSERT_FALSE(prev == r.op) << "two runs of one kind in a row";
      ASSERT_FALSE(prev == LineOp::Insert && r.op == LineOp::Delete);
    }
  }
  ASSERT_EQ(rebuilt_old, old_text);
  ASSERT_EQ(rebuilt_new, new_text);
  ASSERT_EQ(st.additions, additions);
  ASSERT_EQ(st.deletions, deletions);
  ASSERT_EQ(st.runs, runs.size());
}

std::string RandomLetters(std::mt19937& rng, size_t max_len, int alphabet) {
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<int> letter(0, alphabet - 1);
  std::string s(len(rng), 'a');
  for (char& c : s) c = static_cast<char>('a' + letter(rng));
  return s;
}

// A few insertions, deletions, replacements and a moved block: close enough to the
// original for half-match and containment to come into play.
std::string Mutate(std::mt19937& rng, std::string s, int alphabet) {
  std::uniform_int_distribution<int> edits(1, 4);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> letter(0, alphabet - 1);
  for (int e = edits(rng); e > 0; --e) {
    size_t at = s.empty() ? 0 : std::uniform_int_distribution<size_t>(0, s.size())(rng);
    switch (kind(rng)) {
      case 0: s.insert(at, 1 + static_cast<size_t>(letter(rng)) % 3, static_cast<char>('a' + letter(rng))); break;
      case 1:
        if (at < s.size()) s.erase(at, 1 + static_cast<size_t>(letter(rng)) % 3);
        break;
      case 2:
        if (at < s.size()) s[at] = static_cast<char>('a' + letter(rng));
        break;
      default:
        if (at < s.size()) {
          std::string block = s.substr(at, 1 + static_cast<size_t>(letter(rng)) % 5);
          s.erase(at, block.size());
          s.insert(std::uniform_int_distribution<size_t>(0, s.size())(rng), block);
        }
        break;
    }
  }
  return s;
}

// The bisection's plain loop, where the processor would allow eight diagonals at once.
LineDiffer PlainSteps(LineDiffOptions o = {}) {
  LineDiffer differ(std::move(o));
  UsePlainSteps(differ);
  return differ;
}

class LineDiffRandom : public ::testing::TestWithParam<bool> {
 protected:
  LineDiffer Differ(LineDiffOptions o = {}) const {
    return GetParam() ? LineDiffer(std::move(o)) : PlainSteps(std::move(o));
  }
};

INSTANTIATE_TEST_SUITE_P(Steps, LineDiffRandom, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "EightAtATime" : "OneByOne"; });

TEST_P(LineDiffRandom, SameRunsAsTheAlgorithmAndConsistentCounts) {
  std::mt19937 rng(20240611);
  reference::Differ with_half_match;
  reference::Differ without_half_match;
  without_half_match.half_match = false;
  LineDiffer engine = Differ();
  LineDiffer exact = Differ(NoTimeout());
  for (int round = 0; round < 4000; ++round) {
    const int alphabet = std::array<int, 4>{2, 3, 5, 12}[static_cast<size_t>(round % 4)];
    const std::string a = RandomLetters(rng, round % 3 == 0 ? 60 : 16, alphabet);
    const std::string b = round % 2 == 0 ? Mutate(rng, a, alphabet) : RandomLetters(rng, 16, alphabet);
    std::string old_text = Lines(a);
    std::string new_text = Lines(b);
    // Now and then a last line without its newline.
    if (round % 5 == 1 && !old_text.empty()) old_text.pop_back();
    if (round % 7 == 2 && !new_text.empty()) new_text.pop_back();
    // The reference works on one character per line: the letters, with a last line
    // that lost its newline written as its upper case.
    auto units = [](const std::string& letters, const std::string& text) {
      std::string u = letters;
      if (!text.empty() && text.back() != '\n') u.back() = static_cast<char>(u.back() - 'a' + 'A');
      return u;
    };
    const std::string ua = units(a, old_text);
    const std::string ub = units(b, new_text);
    SCOPED_TRACE("old " + ua + " new " + ub);

    for (int pass = 0; pass < 2; ++pass) {
      reference::Differ& ref = pass == 0 ? with_half_match : without_half_match;
      LineDiffer& differ = pass == 0 ? engine : exact;
      const reference::Diffs want = ref.Main(ua, ub);
      std::span<const LineRun> got = differ.Runs(old_text, new_text);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        const LineOp op = want[i].op == reference::kEq    ? LineOp::Equal
                          : want[i].op == reference::kIns ? LineOp::Insert
                                                          : LineOp::Delete;
        ASSERT_EQ(got[i].op, op) << "run " << i;
        ASSERT_EQ(got[i].lines, want[i].text.size()) << "run " << i;
      }
      std::vector<LineRun> copy(got.begin(), got.end());
      CheckRuns(copy, differ.Stats(old_text, new_text), old_text, new_text);
      if (pass == 1) {
        // Without half-match the script is a shortest one.
        int64_t edits = 0;
        for (const LineRun& r : copy) {
          if (r.op != LineOp::Equal) edits += static_cast<int64_t>(r.lines);
        }
        ASSERT_EQ(static_cast<size_t>(edits), ua.size() + ub.size() - 2 * LongestCommonSubsequence(ua, ub));
      }
    }
  }
}

TEST_P(LineDiffRandom, LongRepetitiveContents) {
  // Many equal lines (blank lines, closing braces): the seed of half-match and the
  // containment test find their text in many places.
  std::mt19937 rng(7);
  reference::Differ ref;
  LineDiffer engine = Differ();
  for (int round = 0; round < 60; ++round) {
    std::string a = RandomLetters(rng, 400, 2);
    std::string b = Mutate(rng, a, 2);
    if (round % 3 == 0) b = Mutate(rng, b, 2) + std::string(50, 'a');
    const std::string old_text = Lines(a);
    const std::string new_text = Lines(b);
    const reference::Diffs want = ref.Main(a, b);
    std::span<const LineRun> got = engine.Runs(old_text, new_text);
    ASSERT_EQ(got.size(), want.size()) << round;
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i].lines, want[i].text.size()) << round;
    std::vector<LineRun> copy(got.begin(), got.end());
    CheckRuns(copy, DiffLineStats(old_text, new_text), old_text, new_text);
  }
}

// The steps a difference may take: a pair that needs them all keeps the algorithm's
// runs; one step less and it is counted by the cheaper method.
TEST(LineDiff, StepBudgetBoundary) {
  // Half-match settles for 7 and 7 here (see above); the cheaper method's bisection
  // finds the shortest script, 5 and 5. No common first or last line: 28 lines in
  // between.
  const std::string a = Lines("qHilloHelloHew"), b = Lines("xHelloHeHulloy");
  const LineDiffStats need = LineDiffer().Stats(a, b);
  ASSERT_FALSE(need.past_budget);
  ASSERT_GT(need.steps, 28);
  const std::string algorithm = "-qHillo +x =HelloHe -w +Hulloy";
  const std::string cheaper = "-q +x =H -i +e =lloHe +Hu =llo -Hew +y";

  struct Case {
    int64_t base, per_line;
    bool past;
  };
  for (const Case& c : std::vector<Case>{{need.steps, 0, false},
                                         {need.steps - 1, 0, true},
                                         {need.steps - 28, 1, false},
                                         {need.steps - 29, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.base) + " + " + std::to_string(c.per_line) + " per line");
    LineDiffOptions o;
    o.step_budget_base = c.base;
    o.step_budget_per_line = c.per_line;
    const LineDiffStats st = LineDiffer(o).Stats(a, b);
    EXPECT_EQ(st.past_budget, c.past);
    EXPECT_EQ(Diff("qHilloHelloHew", "xHelloHeHulloy", o), c.past ? cheaper : algorithm);
    EXPECT_EQ(st.additions, c.past ? 5 : 7);
    EXPECT_EQ(st.deletions, c.past ? 5 : 7);
  }
}

// Past the budget: insertions alone or deletions alone are counted exactly, wherever
// they are; any other difference is still a valid edit script.
TEST(LineDiff, PastTheBudgetInsertionsOrDeletionsAloneAreExact) {
  std::mt19937 rng(31);
  LineDiffOptions none;
  none.step_budget_base = 0;
  none.step_budget_per_line = 0;
  LineDiffer cheap(none);
  int past = 0;
  for (int round = 0; round < 306; ++round) {
    SCOPED_TRACE(round);
    const int alphabet = std::array<int, 3>{2, 4, 26}[static_cast<size_t>(round % 3)];
    // The last rounds need more insertions than the cheaper bisection's bound of 256
    // steps from each end, so that only taking the lines in order makes them exact.
    std::string kept = RandomLetters(rng, 200, alphabet);
    if (round >= 300) {
      kept.assign(3000, 'a');
      for (char& c : kept) c = static_cast<char>('a' + rng() % alphabet);
    }
    std::string grown;
    int inserted = 0;
    for (char c : kept) {
      while (rng() % 3 == 0) {
        grown += static_cast<char>('a' + rng() % alphabet);
        ++inserted;
      }
      grown += c;
    }
    const std::string old_text = Lines(kept), new_text = Lines(grown);
    for (bool forward : {true, false}) {
      const std::string& from = forward ? old_text : new_text;
      const std::string& to = forward ? new_text : old_text;
      const LineDiffStats st = cheap.Stats(from, to);
      // One run of insertions is found without a step.
      past += st.past_budget ? 1 : 0;
      EXPECT_EQ(st.additions, forward ? inserted : 0);
      EXPECT_EQ(st.deletions, forward ? 0 : inserted);
      CheckRuns(DiffLineRuns(from, to, none), st, from, to);
    }
    // Edits of every kind: still a valid script.
    const std::string mutated = Lines(Mutate(rng, kept, alphabet));
    const LineDiffStats st = cheap.Stats(old_text, mutated);
    CheckRuns(DiffLineRuns(old_text, mutated, none), st, old_text, mutated);
  }
  EXPECT_GT(past, 400);
}

TEST(LineDiffSteps, EightAtATimeAndOneByOneGiveTheSameRuns) {
  // Contents far apart, of every balance of lengths: long bisections whose paths leave
  // the graph at its edges and meet on any diagonal of a group of eight.
  std::mt19937 rng(99);
  LineDiffer eight(NoTimeout());
  LineDiffer one = PlainSteps(NoTimeout());
  for (int round = 0; round < 300; ++round) {
    const int alphabet = std::array<int, 3>{2, 6, 40}[static_cast<size_t>(round % 3)];
    std::string a = RandomLetters(rng, 700, alphabet);
    std::string b =
        round % 2 == 0 ? RandomLetters(rng, 700, alphabet) : Mutate(rng, Mutate(rng, a, alphabet), alphabet);
    const std::string old_text = Lines(a);
    const std::string new_text = Lines(b);
    std::span<const LineRun> got = eight.Runs(old_text, new_text);
    const std::vector<LineRun> copy(got.begin(), got.end());
    std::span<const LineRun> want = one.Runs(old_text, new_text);
    ASSERT_TRUE(std::equal(copy.begin(), copy.end(), want.begin(), want.end())) << "round " << round;
    // The steps decide where the budget ends: the same count either way.
    ASSERT_EQ(eight.Stats(old_text, new_text).steps, one.Stats(old_text, new_text).steps) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvix::diffstat
