// diff-match-patch's merge clean-up of an edit script, and the entry that runs it
// alone for tests.

#include "diffstat/line_diff_internal.h"

namespace quorvix::diffstat {
namespace linediff {
namespace {

bool SameLines(const std::string_view* x, const std::string_view* y, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

const std::string_view* TextOf(const Engine& e, const Item& it) {
  return it.op == LineOp::Insert ? e.lb + it.b : e.la + it.a;
}

// Joins neighbouring runs of one kind, gathers the edits between two equalities into
// one deletion and one insertion, and moves lines that both begin or both end with
// into the equalities around them. An edit emptied that way is kept.
void MergePass(Engine& e, size_t start, int32_t a0, int32_t b0) {
  std::vector<Item>& in = e.in;
  std::vector<Item>& out = e.out;
  const std::string_view* const la = e.la;
  const std::string_view* const lb = e.lb;
  in.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
  in.push_back({LineOp::Equal, 0});  // flushes the last edits
  out.resize(start);
  int32_t ra = a0;  // where the item being read starts
  int32_t rb = b0;
  int32_t wa = a0;  // where the next item written starts
  int32_t wb = b0;
  int count_del = 0;
  int count_ins = 0;
  int32_t len_del = 0;
  int32_t len_ins = 0;
  int32_t del_at = 0;  // old line of the first deleted line of the pending edits
  int32_t ins_at = 0;  // new line of the first inserted one
  auto emit = [&](LineOp op, int32_t len) {
    out.push_back({op, len, wa, wb});
    if (op != LineOp::Insert) wa += len;
    if (op != LineOp::Delete) wb += len;
  };
  for (const Item& it : in) {
    if (it.op != LineOp::Equal) {
      if (count_del + count_ins == 0) {
        del_at = ra;
        ins_at = rb;
      }
      if (it.op == LineOp::Insert) {
        ++count_ins;
        len_ins += it.len;
        rb += it.len;
      } else {
        ++count_del;
        len_del += it.len;
        ra += it.len;
      }
      continue;
    }
    int32_t equal = it.len;
    if (count_del + count_ins > 1) {
      if (count_del != 0 && count_ins != 0) {
        int32_t k = CommonPrefix(la + del_at, len_del, lb + ins_at, len_ins);
        if (k != 0) {
          // Edits always follow an equality or open the list.
          if (out.size() > start && out.back().op == LineOp::Equal) {
            out.back().len += k;
            wa += k;
            wb += k;
          } else {
            emit(LineOp::Equal, k);
          }
          del_at += k;
          ins_at += k;
          len_del -= k;
          len_ins -= k;
        }
        k = CommonSuffix(la + del_at, len_del, lb + ins_at, len_ins);
        if (k != 0) {
          equal += k;
          len_del -= k;
          len_ins -= k;
        }
      }
      if (count_del != 0) emit(LineOp::Delete, len_del);
      if (count_ins != 0) emit(LineOp::Insert, len_ins);
      emit(LineOp::Equal, equal);
    } else if (count_del + count_ins == 1) {
      if (count_del != 0) {
        emit(LineOp::Delete, len_del);
      } else {
        emit(LineOp::Insert, len_ins);
      }
      emit(LineOp::Equal, equal);
    } else if (out.size() > start && out.back().op == LineOp::Equal) {
      out.back().len += equal;
      wa += equal;
      wb += equal;
    } else {
      emit(LineOp::Equal, equal);
    }
    ra += it.len;
    rb += it.len;
    count_del = count_ins = 0;
    len_del = len_ins = 0;
  }
  if (out.back().len == 0) out.pop_back();
}

// Slides a single edit between two equalities over one of them when the edit ends
// with the equality before it (or begins with the one after it), removing that
// equality: A<ins>BA</ins>C becomes <ins>AB</ins>AC. True when it moved anything.
bool ShiftPass(Engine& e, size_t start) {
  std::vector<Item>& in = e.in;
  std::vector<Item>& out = e.out;
  const size_t n = out.size() - start;
  if (n < 3) return false;
  in.assign(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
  out.resize(start);
  out.push_back(in[0]);
  out.push_back(in[1]);
  bool changes = false;
  // out holds the list up to the edit looked at; in[r] is the item after it.
  size_t r = 2;
  while (r < n) {
    Item& next = in[r];
    const size_t s = out.size();
    Item& prev = out[s - 2];
    Item& cur = out[s - 1];
    if (prev.op == LineOp::Equal && next.op == LineOp::Equal) {
      if (cur.len >= prev.len && SameLines(TextOf(e, cur) + (cur.len - prev.len), TextOf(e, prev), prev.len)) {
        cur.a = prev.a;
        cur.b = prev.b;
        next.len += prev.len;
        next.a -= prev.len;
        next.b -= prev.len;
        prev = cur;
        out.pop_back();
        changes = true;
        out.push_back(in[r++]);
        if (r < n) out.push_back(in[r++]);
        continue;
      }
      if (cur.len >= next.len && SameLines(TextOf(e, cur), TextOf(e, next), next.len)) {
        prev.len += next.len;
        cur.a += next.len;
        cur.b += next.len;
        ++r;
        changes = true;
        if (r < n) out.push_back(in[r++]);
        continue;
      }
    }
    out.push_back(in[r++]);
  }
  return changes;
}

}  // namespace

// Test entry: the clean-up alone on a given script.
void Engine::Cleanup(std::span<const std::string_view> old_side, std::span<const std::string_view> new_side,
                     const std::vector<LineRun>& script) {
  shape = Shape::Items;
  la = old_side.data();
  lb = new_side.data();
  line_offset = 0;
  out.clear();
  for (const LineRun& run : script) out.push_back({run.op, static_cast<int32_t>(run.lines)});
  if (!out.empty()) CleanupMerge(0, 0, 0);
}

void Engine::CleanupMerge(size_t start, int32_t a0, int32_t b0) {
  do {
    MergePass(*this, start, a0, b0);
  } while (ShiftPass(*this, start));
}

}  // namespace linediff

bool CleanupMergeLineRuns(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines,
                          std::vector<LineRun>& runs) {
  if (old_lines.size() + new_lines.size() > linediff::kMaxLines) return false;
  size_t old_used = 0;
  size_t new_used = 0;
  for (const LineRun& run : runs) {
    if (run.lines > linediff::kMaxLines) return false;
    if (run.op != LineOp::Insert) old_used += run.lines;
    if (run.op != LineOp::Delete) new_used += run.lines;
    if (old_used > old_lines.size() || new_used > new_lines.size()) return false;
  }
  if (old_used != old_lines.size() || new_used != new_lines.size()) return false;

  linediff::Engine engine{LineDiffOptions{}};
  engine.Cleanup(old_lines, new_lines, runs);
  engine.FillRuns(runs);
  return true;
}

}  // namespace quorvix::diffstat
