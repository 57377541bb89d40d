#pragma once
// Finds many short literals in one pass over a text (an Aho-Corasick automaton over bytes).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::scan {

namespace detail {
struct SparseTrie;
}  // namespace detail

/// One literal to look for.
struct Needle {
  std::string text;       ///< non-empty; ASCII lower-case when `caseless`
  bool caseless = false;  ///< match ASCII letters of the text in either case
};

/// Immutable after construction, so one searcher serves every thread.
class LiteralSearcher {
 public:
  /// How the automaton is laid out. `Dense`: every state's step for every byte in one table,
  /// which costs time in proportion to states times distinct bytes to build and then searches
  /// at one table load per byte (four walks at once over long texts). `Compact`: the needles'
  /// trie with failure links, built in time proportional to the needles' length, which follows
  /// failure links while searching; for a text of a few kilobytes it is done before the dense
  /// table would be built. Both find the same occurrences in the same order.
  enum class Layout { Dense, Compact };

  explicit LiteralSearcher(std::vector<Needle> needles, Layout layout = Layout::Dense);

  /// Per-thread space for `find_all`, reused between calls.
  struct Pending {
    size_t end;    ///< offset of the last byte of the hit
    uint32_t row;  ///< the accepting state's row
  };
  struct Scratch {
    std::vector<Pending> pending[4];
  };

  /// Calls `on_hit(needle_index, start_offset)` for every occurrence of every needle in `text`,
  /// overlapping ones included, in ascending order of end offset.
  template <typename OnHit>
  void find_all(std::string_view text, Scratch& scratch, OnHit&& on_hit) const;

  bool empty() const { return needles_.empty(); }

 private:
  static constexpr size_t kStreams = 4;

  void build(const std::vector<Needle>& needles);
  void build_compact(const std::vector<Needle>& needles);
  void assign_byte_classes(const std::vector<Needle>& needles);
  void lay_out(const uint32_t* go, const std::vector<std::vector<uint32_t>>& ends);
  void lay_out_compact(const detail::SparseTrie& trie, const std::vector<uint32_t>& order,
                       const std::vector<uint32_t>& number, const std::vector<uint32_t>& failure);
  /// The compact automaton's step from trie state `state` on byte class `cls`.
  uint32_t compact_step(uint32_t state, uint8_t cls) const {
    for (;;) {
      // A missing edge of the root means staying there.
      if (state == 0) return root_go_[cls];
      for (uint32_t e = edge_begin_[state]; e < edge_begin_[state + 1]; ++e) {
        if (edge_class_[e] == cls) return edge_target_[e];
      }
      state = failure_[state];
    }
  }
  template <typename OnHit>
  void find_all_compact(std::string_view text, OnHit& on_hit) const;
  bool verify(uint32_t needle, std::string_view text, size_t start) const;
  /// Runs the automaton over text[from, to) from `row`, appending (end offset, row) of every
  /// accepting step to `out` when `out` is given; returns the final row.
  uint32_t run(const unsigned char* text, size_t from, size_t to, uint32_t row, std::vector<Pending>* out) const;
  /// The four streams over equal quarters of `text` at once; returns the offset where the last
  /// stream stopped and its row through `last_row`.
  size_t run_interleaved(const unsigned char* text, size_t size, Scratch& scratch, uint32_t& last_row) const;

  template <typename OnHit>
  void report(std::string_view text, const std::vector<Pending>& pending, OnHit& on_hit) const;

  std::vector<Needle> needles_;
  size_t longest_ = 0;
  uint8_t byte_class_[256] = {};
  uint32_t class_count_ = 1;
  /// transitions_[row + class] is the next state's row (state * class_count_). States that
  /// complete a needle are numbered last, so a step accepts when its row is >= accept_row_;
  /// one comparison, and nothing to mask off the row on the loop's critical path.
  std::vector<uint32_t> transitions_;
  uint32_t accept_row_ = UINT32_MAX;
  /// outputs_[output_begin_[state] .. output_begin_[state + 1]) are the needles ending in a state.
  std::vector<uint32_t> output_begin_;
  std::vector<uint32_t> outputs_;
  /// The compact layout: the trie's states numbered breadth first (the root is 0), the root's
  /// edges by byte class (0 where it has none), every other state's edges as a list of (class,
  /// target) in edge_class_/edge_target_[edge_begin_[state] .. edge_begin_[state + 1]), and each
  /// state's failure link; outputs are then indexed by trie state. A few bytes per needle byte,
  /// where a row per state of the dense table would cost the state count times the classes.
  bool compact_ = false;
  std::vector<uint32_t> root_go_;
  std::vector<uint32_t> edge_begin_;
  std::vector<uint8_t> edge_class_;
  std::vector<uint32_t> edge_target_;
  std::vector<uint32_t> failure_;
};

template <typename OnHit>
void LiteralSearcher::report(std::string_view text, const std::vector<Pending>& pending, OnHit& on_hit) const {
  for (const Pending& hit : pending) {
    const size_t end = hit.end;
    const uint32_t state = hit.row / class_count_;
    for (uint32_t k = output_begin_[state]; k < output_begin_[state + 1]; ++k) {
      const uint32_t needle = outputs_[k];
      const size_t start = end + 1 - needles_[needle].text.size();
      if (verify(needle, text, start)) on_hit(needle, start);
    }
  }
}

template <typename OnHit>
void LiteralSearcher::find_all_compact(std::string_view text, OnHit& on_hit) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  uint32_t state = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    state = compact_step(state, byte_class_[bytes[i]]);
    for (uint32_t k = output_begin_[state]; k < output_begin_[state + 1]; ++k) {
      const uint32_t needle = outputs_[k];
      const size_t start = i + 1 - needles_[needle].text.size();
      if (verify(needle, text, start)) on_hit(needle, start);
    }
  }
}

template <typename OnHit>
void LiteralSearcher::find_all(std::string_view text, Scratch& scratch, OnHit&& on_hit) const {
  if (needles_.empty()) return;
  if (compact_) {
    find_all_compact(text, on_hit);
    return;
  }
  for (auto& pending : scratch.pending) pending.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  uint32_t row = 0;
  size_t done = 0;
  if (text.size() >= 64 * (longest_ + 1)) done = run_interleaved(bytes, text.size(), scratch, row);
  // The rest (or a short text) in one stream, after the last quarter's own hits.
  run(bytes, done, text.size(), row, &scratch.pending[kStreams - 1]);
  for (const auto& pending : scratch.pending) report(text, pending, on_hit);
}

}  // namespace murkwall::scan
