// Line difference of two texts, split at the input's first NUL (or in the middle):
// the runs account for every line of both sides, and the counts follow the runs.

#include <chrono>

#include "diffstat/line_diff.h"
#include "fuzz_util.h"

namespace {

size_t CountLines(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  if (!s.empty() && s.back() != '\n') ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all = qxfuzz::Text(data, size);
  size_t cut = all.find('\0');
  if (cut == std::string_view::npos) cut = size / 2;
  std::string_view old_text = all.substr(0, cut);
  std::string_view new_text = cut < size ? all.substr(cut + 1) : std::string_view();

  using quorvix::diffstat::LineOp;
  quorvix::diffstat::LineDiffer differ;
  auto runs = differ.Runs(old_text, new_text);
  size_t old_lines = 0, new_lines = 0, added = 0, deleted = 0;
  for (const auto& r : runs) {
    QXFUZZ_CHECK(r.old_begin == old_lines && r.new_begin == new_lines);
    if (r.op != LineOp::Insert) old_lines += r.lines;
    if (r.op != LineOp::Delete) new_lines += r.lines;
    if (r.op == LineOp::Insert) added += r.lines;
    if (r.op == LineOp::Delete) deleted += r.lines;
  }
  QXFUZZ_CHECK(old_lines == CountLines(old_text));
  QXFUZZ_CHECK(new_lines == CountLines(new_text));
  auto stats = quorvix::diffstat::DiffLineStats(old_text, new_text);
  QXFUZZ_CHECK(static_cast<size_t>(stats.additions) == added && static_cast<size_t>(stats.deletions) == deleted);
  QXFUZZ_CHECK((stats.runs == 0) == (old_text.empty() && new_text.empty()));
  return 0;
}
