#include "scan/literal_search.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace murkwall::scan {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

LiteralSearcher::LiteralSearcher(std::vector<Needle> needles, Layout layout) : owned_needles_(std::move(needles)) {
  owned_views_.reserve(owned_needles_.size());
  for (const Needle& needle : owned_needles_) owned_views_.push_back({needle.text, needle.caseless});
  needles_ = owned_views_;
  if (layout == Layout::Compact) {
    build_compact();
  } else {
    build();
  }
}

LiteralSearcher::LiteralSearcher(const CompactTables& tables)
    : needles_(tables.needles), longest_(tables.longest), class_count_(tables.class_count), compact_(tables) {
  std::copy(tables.byte_class.begin(), tables.byte_class.end(), byte_class_);
  is_compact_ = !needles_.empty();
}

CompactTables LiteralSearcher::compact_tables() const {
  CompactTables out = compact_;
  out.needles = needles_;
  out.byte_class = byte_class_;
  out.class_count = class_count_;
  out.longest = static_cast<uint32_t>(longest_);
  return out;
}

namespace {

/// The needles' trie over byte classes as one flat table, and per state the needles that end in
/// it. No trie edge leads to the root, so 0 marks a missing edge (and a fresh row is cleared, not
/// filled).
struct Trie {
  uint32_t classes = 1;
  std::unique_ptr<uint32_t[]> go;
  std::vector<std::vector<uint32_t>> ends;
};

Trie build_trie(std::span<const NeedleView> needles, const uint8_t (&byte_class)[256], uint32_t classes) {
  size_t total_length = 0;
  for (const NeedleView& needle : needles) total_length += needle.text.size();
  Trie trie;
  trie.classes = classes;
  // Room for the most states the needles can make, cleared in one go (a value-initialised array is
  // one memset, where growing a vector row by row writes every entry on its own).
  trie.go.reset(new uint32_t[(total_length + 1) * classes]());
  trie.ends.resize(1);
  trie.ends.reserve(total_length + 1);
  for (uint32_t n = 0; n < needles.size(); ++n) {
    size_t state = 0;
    for (unsigned char c : needles[n].text) {
      const size_t slot = state * classes + byte_class[c];
      if (trie.go[slot] == 0) {
        trie.go[slot] = static_cast<uint32_t>(trie.ends.size());
        trie.ends.emplace_back();
      }
      state = static_cast<size_t>(trie.go[slot]);
    }
    trie.ends[state].push_back(n);
  }
  return trie;
}

// Breadth-first failure links turn the trie into a complete automaton; each state inherits the
// needles of its failure state, which end at the same position.
void add_failure_links(Trie& trie) {
  const uint32_t classes = trie.classes;
  std::vector<uint32_t> failure(trie.ends.size(), 0);
  std::vector<uint32_t> queue;
  queue.reserve(trie.ends.size());
  for (uint32_t cls = 0; cls < classes; ++cls) {
    if (trie.go[cls] != 0) queue.push_back(trie.go[cls]);  // a missing edge of the root leads back to it
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t state = queue[head];
    const auto& inherited = trie.ends[failure[state]];
    trie.ends[state].insert(trie.ends[state].end(), inherited.begin(), inherited.end());
    for (uint32_t cls = 0; cls < classes; ++cls) {
      uint32_t& child = trie.go[state * classes + cls];
      const uint32_t via_failure = trie.go[failure[state] * classes + cls];
      if (child == 0) {
        child = via_failure;
      } else {
        failure[child] = via_failure;
        queue.push_back(child);
      }
    }
  }
}

}  // namespace

/// The needles' trie kept sparse, for the compact layout: the root's edges by byte class, every
/// other state's children as a list (first child, next sibling), and per state the needles that
/// end in it, as a list in ascending needle order. States are numbered as they are made.
struct detail::SparseTrie {
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> root;
  std::vector<uint32_t> first_child;
  std::vector<uint32_t> next_sibling;
  std::vector<uint8_t> via;
  std::vector<uint32_t> first_end;
  std::vector<uint32_t> next_end;  ///< per needle

  /// The child of `state` on class `cls`, 0 when it has none (no edge leads to the root).
  uint32_t child(uint32_t state, uint8_t cls) const {
    if (state == 0) return root[cls];
    for (uint32_t c = first_child[state]; c != 0; c = next_sibling[c]) {
      if (via[c] == cls) return c;
    }
    return 0;
  }
};

namespace {

using detail::SparseTrie;

SparseTrie build_sparse_trie(std::span<const NeedleView> needles, const uint8_t (&byte_class)[256], uint32_t classes) {
  size_t total_length = 0;
  for (const NeedleView& needle : needles) total_length += needle.text.size();
  SparseTrie trie;
  trie.root.assign(classes, 0);
  for (auto* column : {&trie.first_child, &trie.next_sibling, &trie.first_end}) column->reserve(total_length + 1);
  trie.via.reserve(total_length + 1);
  trie.first_child.push_back(0);
  trie.next_sibling.push_back(0);
  trie.via.push_back(0);
  trie.first_end.push_back(SparseTrie::kNone);
  trie.next_end.assign(needles.size(), SparseTrie::kNone);
  for (uint32_t n = 0; n < needles.size(); ++n) {
    uint32_t state = 0;
    for (unsigned char c : needles[n].text) {
      const uint8_t cls = byte_class[c];
      uint32_t next = trie.child(state, cls);
      if (next == 0) {
        next = static_cast<uint32_t>(trie.via.size());
        uint32_t& head = state == 0 ? trie.root[cls] : trie.first_child[state];
        trie.next_sibling.push_back(state == 0 ? 0 : head);
        head = next;
        trie.first_child.push_back(0);
        trie.via.push_back(cls);
        trie.first_end.push_back(SparseTrie::kNone);
      }
      state = next;
    }
    uint32_t* tail = &trie.first_end[state];
    while (*tail != SparseTrie::kNone) tail = &trie.next_end[*tail];
    *tail = n;
  }
  return trie;
}

}  // namespace

// The same automaton as the dense layout, kept as the sparse trie: states are taken breadth first,
// so a state's failure link (found by following its parent's links) is known before its children
// need it, and renumbered in that order, so that each state's outputs (its own needles, then those
// of its failure state, which end at the same position, in the same order as the dense layout
// lists them) are laid out after those of its failure state.
void LiteralSearcher::build_compact() {
  if (needles_.empty()) return;
  is_compact_ = true;
  assign_byte_classes();
  const SparseTrie trie = build_sparse_trie(needles_, byte_class_, class_count_);
  const size_t states = trie.via.size();
  // Breadth-first order and failure links, in the numbering the states were made with.
  std::vector<uint32_t> order{0};
  std::vector<uint32_t> failure(states, 0);
  order.reserve(states);
  const auto step = [&](uint32_t state, uint8_t cls) {
    for (;;) {
      const uint32_t next = trie.child(state, cls);
      if (next != 0 || state == 0) return next;
      state = failure[state];
    }
  };
  const auto visit = [&](uint32_t parent, uint32_t child) {
    failure[child] = parent == 0 ? 0 : step(failure[parent], trie.via[child]);
    order.push_back(child);
  };
  for (size_t head = 0; head < order.size(); ++head) {
    const uint32_t state = order[head];
    if (state == 0) {
      for (const uint32_t child : trie.root) {
        if (child != 0) visit(0, child);
      }
    } else {
      for (uint32_t c = trie.first_child[state]; c != 0; c = trie.next_sibling[c]) visit(state, c);
    }
  }
  std::vector<uint32_t> number(states);
  for (uint32_t i = 0; i < states; ++i) number[order[i]] = i;
  lay_out_compact(trie, order, number, failure);
}

// Writes the breadth-first numbered tables of `build_compact`.
void LiteralSearcher::lay_out_compact(const SparseTrie& trie, const std::vector<uint32_t>& order,
                                      const std::vector<uint32_t>& number, const std::vector<uint32_t>& failure) {
  const size_t states = order.size();
  CompactStorage& t = compact_storage_;
  t.root_go.resize(class_count_);
  for (uint32_t cls = 0; cls < class_count_; ++cls) t.root_go[cls] = number[trie.root[cls]];
  t.failure.resize(states);
  t.edge_begin.reserve(states + 1);
  t.edge_class.reserve(states);
  t.edge_target.reserve(states);
  t.output_begin.reserve(states + 1);
  t.edge_begin.push_back(0);
  t.output_begin.push_back(0);
  for (uint32_t i = 0; i < states; ++i) {
    const uint32_t state = order[i];
    t.failure[i] = number[failure[state]];
    if (state != 0) {
      for (uint32_t c = trie.first_child[state]; c != 0; c = trie.next_sibling[c]) {
        t.edge_class.push_back(trie.via[c]);
        t.edge_target.push_back(number[c]);
      }
    }
    t.edge_begin.push_back(static_cast<uint32_t>(t.edge_class.size()));
    for (uint32_t n = trie.first_end[state]; n != SparseTrie::kNone; n = trie.next_end[n]) t.outputs.push_back(n);
    // The failure state is shallower, so it was laid out before this one.
    const uint32_t inherited = t.failure[i];
    if (i != 0) {
      for (uint32_t k = t.output_begin[inherited]; k < t.output_begin[inherited + 1]; ++k) {
        const uint32_t needle = t.outputs[k];
        t.outputs.push_back(needle);
      }
    }
    t.output_begin.push_back(static_cast<uint32_t>(t.outputs.size()));
  }
  compact_.root_go = t.root_go;
  compact_.edge_begin = t.edge_begin;
  compact_.edge_class = t.edge_class;
  compact_.edge_target = t.edge_target;
  compact_.failure = t.failure;
  compact_.output_begin = t.output_begin;
  compact_.outputs = t.outputs;
}

// The automaton runs over ASCII-folded bytes, so that one pass finds caseless and case-sensitive
// needles alike; a case-sensitive hit is then checked against the original bytes.
void LiteralSearcher::build() {
  if (needles_.empty()) return;
  assign_byte_classes();
  Trie trie = build_trie(needles_, byte_class_, class_count_);
  add_failure_links(trie);
  lay_out(trie.go.get(), trie.ends);
}

// Byte classes: one per folded byte that occurs in a needle, class 0 for every other byte. The
// small alphabet keeps the transition table in the first-level cache.
void LiteralSearcher::assign_byte_classes() {
  bool used[256] = {};
  for (const NeedleView& needle : needles_) {
    for (unsigned char c : needle.text) used[fold(c)] = true;
    longest_ = std::max(longest_, needle.text.size());
  }
  uint8_t class_of_folded[256] = {};
  uint32_t classes = 1;
  for (int b = 0; b < 256; ++b) {
    if (used[b]) class_of_folded[b] = static_cast<uint8_t>(classes++);
  }
  class_count_ = classes;
  for (int b = 0; b < 256; ++b) byte_class_[b] = class_of_folded[fold(static_cast<unsigned char>(b))];
}

// Renumbers the states, those without needles first (the root stays 0) and accepting ones last,
// into the transition table of rows and the needle lists of each state.
void LiteralSearcher::lay_out(const uint32_t* go, const std::vector<std::vector<uint32_t>>& ends) {
  const size_t states = ends.size();
  const uint32_t classes = class_count_;
  std::vector<uint32_t> number(states);
  uint32_t next_number = 0;
  for (size_t state = 0; state < states; ++state) {
    if (ends[state].empty()) number[state] = next_number++;
  }
  const uint32_t first_accepting = next_number;
  for (size_t state = 0; state < states; ++state) {
    if (!ends[state].empty()) number[state] = next_number++;
  }
  accept_row_ = first_accepting * classes;
  transitions_.resize(states * classes);
  std::vector<uint32_t> state_of_number(states);
  for (size_t state = 0; state < states; ++state) {
    state_of_number[number[state]] = static_cast<uint32_t>(state);
    for (uint32_t cls = 0; cls < classes; ++cls) {
      transitions_[number[state] * classes + cls] = number[static_cast<size_t>(go[state * classes + cls])] * classes;
    }
  }
  output_begin_.push_back(0);
  for (uint32_t state : state_of_number) {
    outputs_.insert(outputs_.end(), ends[state].begin(), ends[state].end());
    output_begin_.push_back(static_cast<uint32_t>(outputs_.size()));
  }
}

uint32_t LiteralSearcher::run(const unsigned char* text, size_t from, size_t to, uint32_t row,
                              std::vector<Pending>* out) const {
  const uint32_t* table = transitions_.data();
  for (size_t i = from; i < to; ++i) {
    row = table[row + byte_class_[text[i]]];
    if (row >= accept_row_ && out != nullptr) [[unlikely]] out->push_back({i, row});
  }
  return row;
}

// A single automaton walk is bound by the latency of one table load per byte. Four walks over
// the four quarters of the text overlap those loads. Each later quarter's walk first reads the
// `longest_` bytes before its quarter without reporting: the automaton state depends only on
// that many preceding bytes, so it enters its quarter in the same state as one long walk would.
size_t LiteralSearcher::run_interleaved(const unsigned char* text, size_t size, Scratch& scratch,
                                        uint32_t& last_row) const {
  const size_t quarter = size / kStreams;
  const uint32_t* table = transitions_.data();
  const uint8_t* classes = byte_class_;
  const uint32_t accept = accept_row_;
  uint32_t row[kStreams];
  const unsigned char* base[kStreams];
  for (size_t k = 0; k < kStreams; ++k) {
    const size_t begin = k * quarter;
    base[k] = text + begin;
    row[k] = k == 0 ? 0 : run(text, begin - longest_, begin, 0, nullptr);
  }
  uint32_t r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
  for (size_t i = 0; i < quarter; ++i) {
    r0 = table[r0 + classes[base[0][i]]];
    r1 = table[r1 + classes[base[1][i]]];
    r2 = table[r2 + classes[base[2][i]]];
    r3 = table[r3 + classes[base[3][i]]];
    if ((r0 >= accept) | (r1 >= accept) | (r2 >= accept) | (r3 >= accept)) [[unlikely]] {
      if (r0 >= accept) scratch.pending[0].push_back({i, r0});
      if (r1 >= accept) scratch.pending[1].push_back({quarter + i, r1});
      if (r2 >= accept) scratch.pending[2].push_back({2 * quarter + i, r2});
      if (r3 >= accept) scratch.pending[3].push_back({3 * quarter + i, r3});
    }
  }
  last_row = r3;
  return kStreams * quarter;
}

bool LiteralSearcher::verify(uint32_t needle, std::string_view text, size_t start) const {
  const NeedleView& n = needles_[needle];
  if (n.caseless) return true;
  return std::memcmp(text.data() + start, n.text.data(), n.text.size()) == 0;
}

}  // namespace murkwall::scan
