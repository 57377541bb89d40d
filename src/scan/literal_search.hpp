#pragma once
// Finds many short literals in one pass over a text (an Aho-Corasick automaton over bytes).
#include <cstdint>
#include <span>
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

/// A needle as the search reads it: its text is held elsewhere.
struct NeedleView {
  std::string_view text;
  bool caseless = false;
};

/// The compact automaton (see `LiteralSearcher::Layout::Compact`) as plain tables: states are
/// numbered breadth first (the root is 0); the root's edges by byte class (0 where it has none);
/// every other state's edges as (class, target) pairs in edge_class/edge_target[edge_begin[state]
/// .. edge_begin[state + 1]); each state's failure link; and the needles ending in each state,
/// outputs[output_begin[state] .. output_begin[state + 1]). A few bytes per needle byte, where a
/// row per state would cost the state count times the classes. The build writes these tables for
/// the built-in catalogue's literals, so that a run over them builds nothing.
struct CompactTables {
  std::span<const NeedleView> needles;
  std::span<const uint8_t> byte_class;  ///< 256 entries
  uint32_t class_count = 1;
  uint32_t longest = 0;
  std::span<const uint32_t> root_go;
  std::span<const uint32_t> edge_begin;
  std::span<const uint8_t> edge_class;
  std::span<const uint32_t> edge_target;
  std::span<const uint32_t> failure;
  std::span<const uint32_t> output_begin;
  std::span<const uint32_t> outputs;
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
  /// A compact searcher over tables that outlive it (the build's tables of the catalogue).
  explicit LiteralSearcher(const CompactTables& tables);
  LiteralSearcher(LiteralSearcher&&) = default;
  LiteralSearcher(const LiteralSearcher&) = delete;
  LiteralSearcher& operator=(const LiteralSearcher&) = delete;

  /// The tables of a searcher built with `Layout::Compact`, valid while it lives.
  CompactTables compact_tables() const;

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

  void build();
  void build_compact();
  void assign_byte_classes();
  void lay_out(const uint32_t* go, const std::vector<std::vector<uint32_t>>& ends);
  void lay_out_compact(const detail::SparseTrie& trie, const std::vector<uint32_t>& order,
                       const std::vector<uint32_t>& number, const std::vector<uint32_t>& failure);
  /// The compact automaton's step from trie state `state` on byte class `cls`.
  uint32_t compact_step(uint32_t state, uint8_t cls) const {
    for (;;) {
      // A missing edge of the root means staying there.
      if (state == 0) return compact_.root_go[cls];
      for (uint32_t e = compact_.edge_begin[state]; e < compact_.edge_begin[state + 1]; ++e) {
        if (compact_.edge_class[e] == cls) return compact_.edge_target[e];
      }
      state = compact_.failure[state];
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

  /// The needles: views of `owned_needles_`, or of tables that outlive the searcher.
  std::vector<Needle> owned_needles_;
  std::vector<NeedleView> owned_views_;
  std::span<const NeedleView> needles_;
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
  /// The compact layout: its tables (views of `compact_storage_`, or of the build's tables; the
  /// needle and byte class views are unused, the members above hold them).
  struct CompactStorage {
    std::vector<uint32_t> root_go, edge_begin, edge_target, failure, output_begin, outputs;
    std::vector<uint8_t> edge_class;
  };
  bool is_compact_ = false;
  CompactStorage compact_storage_;
  CompactTables compact_;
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
    for (uint32_t k = compact_.output_begin[state]; k < compact_.output_begin[state + 1]; ++k) {
      const uint32_t needle = compact_.outputs[k];
      const size_t start = i + 1 - needles_[needle].text.size();
      if (verify(needle, text, start)) on_hit(needle, start);
    }
  }
}

template <typename OnHit>
void LiteralSearcher::find_all(std::string_view text, Scratch& scratch, OnHit&& on_hit) const {
  if (needles_.empty()) return;
  if (is_compact_) {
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
