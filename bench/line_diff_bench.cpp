// Line difference on contents shaped like source files: a long file with scattered
// edits, a full rewrite, a small edit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "diffstat/line_diff.h"
#include "diffstat/line_diff_internal.h"

namespace {

using quorvix::diffstat::DiffLineStats;
using quorvix::diffstat::LineDiffStats;

// Source-like lines: blank lines and closing braces recur, as in real code, which is
// what makes half-match seeds and bisection snakes ambiguous.
std::string MakeLine(std::mt19937& rng, int i, const char* flavour) {
  switch (i % 12) {
    case 0: return "\n";
    case 6: return "  }\n";
    case 7: return "  if (ready) {\n";
    default:
      return std::string("    ") + flavour + "_" + std::to_string(rng() % 100000) + " = compute(" + std::to_string(i) +
             ", " + std::to_string(rng() % 977) + ");\n";
  }
}

std::vector<std::string> MakeLines(int n, unsigned seed, const char* flavour) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) lines.push_back(MakeLine(rng, i, flavour));
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l;
  return s;
}

// `edits` changes spread evenly: mostly a line replaced, some lines inserted or removed.
std::vector<std::string> Edit(std::vector<std::string> lines, int edits, unsigned seed) {
  std::mt19937 rng(seed);
  const size_t step = lines.size() / static_cast<size_t>(edits);
  for (int e = edits - 1; e >= 0; --e) {
    const size_t at = static_cast<size_t>(e) * step + rng() % step;
    switch (rng() % 4) {
      case 0:
        lines.insert(lines.begin() + static_cast<long>(at),
                     {"    added_" + std::to_string(e) + "();\n", "    more_" + std::to_string(e) + "();\n"});
        break;
      case 1: lines.erase(lines.begin() + static_cast<long>(at)); break;
      default: lines[at] = "    changed_" + std::to_string(e) + " = 1;\n"; break;
    }
  }
  return lines;
}

// BENCH_PLAIN_STEPS=1 takes the bisection's plain loop, as on machines without AVX2.
void Run(benchmark::State& state, const std::string& old_text, const std::string& new_text) {
  static const bool plain = std::getenv("BENCH_PLAIN_STEPS") != nullptr;
  quorvix::diffstat::LineDiffer differ;
  if (plain) quorvix::diffstat::UsePlainSteps(differ);
  LineDiffStats st{};
  for (auto _ : state) {
    st = differ.Stats(old_text, new_text);
    benchmark::DoNotOptimize(st);
  }
  state.counters["added"] = static_cast<double>(st.additions);
  state.counters["deleted"] = static_cast<double>(st.deletions);
  state.counters["runs"] = static_cast<double>(st.runs);
}

void BM_Scattered20k(benchmark::State& state) {
  const std::vector<std::string> base = MakeLines(20000, 1, "value");
  const std::string old_text = Join(base);
  const std::string new_text = Join(Edit(base, static_cast<int>(state.range(0)), 2));
  Run(state, old_text, new_text);
}
BENCHMARK(BM_Scattered20k)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// Every line rewritten; blank lines and braces still line up between the versions.
void BM_Rewrite5k(benchmark::State& state) {
  const std::string old_text = Join(MakeLines(5000, 3, "before"));
  const std::string new_text = Join(MakeLines(5000, 4, "after"));
  Run(state, old_text, new_text);
}
BENCHMARK(BM_Rewrite5k)->Unit(benchmark::kMillisecond);

// Every line rewritten and no line in common at all (generated files).
void BM_Rewrite5kDisjoint(benchmark::State& state) {
  std::string old_text;
  std::string new_text;
  for (int i = 0; i < 5000; ++i) {
    old_text += "old " + std::to_string(i) + "\n";
    new_text += "new " + std::to_string(i) + "\n";
  }
  Run(state, old_text, new_text);
}
BENCHMARK(BM_Rewrite5kDisjoint)->Unit(benchmark::kMillisecond);

void BM_Small100(benchmark::State& state) {
  const std::vector<std::string> base = MakeLines(100, 5, "value");
  Run(state, Join(base), Join(Edit(base, 3, 6)));
}
BENCHMARK(BM_Small100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
