#include "scan/literal_search.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace murkwall::scan {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

LiteralSearcher::LiteralSearcher(const std::vector<Needle>& needles, Layout layout) : needles_(needles) {
  if (layout == Layout::Compact) {
    build_compact(needles);
  } else {
    build(needles);
  }
}

namespace {

/// The needles' trie over byte classes as one flat table, per state the needles that end in it, and
/// how each state was reached (its parent, the class, its depth). No trie edge leads to the root, so
/// 0 marks a missing edge (and a fresh row is cleared, not filled).
struct Trie {
  uint32_t classes = 1;
  std::unique_ptr<uint32_t[]> go;
  std::vector<std::vector<uint32_t>> ends;
  std::vector<uint32_t> parent;
  std::vector<uint8_t> via;
  std::vector<uint32_t> depth;
};

Trie build_trie(const std::vector<Needle>& needles, const uint8_t (&byte_class)[256], uint32_t classes) {
  size_t total_length = 0;
  for (const Needle& needle : needles) total_length += needle.text.size();
  Trie trie;
  trie.classes = classes;
  // Room for the most states the needles can make, cleared in one go (a value-initialised array is
  // one memset, where growing a vector row by row writes every entry on its own).
  trie.go.reset(new uint32_t[(total_length + 1) * classes]());
  trie.ends.resize(1);
  trie.ends.reserve(total_length + 1);
  trie.parent.assign(1, 0);
  trie.via.assign(1, 0);
  trie.depth.assign(1, 0);
  for (uint32_t n = 0; n < needles.size(); ++n) {
    size_t state = 0;
    for (unsigned char c : needles[n].text) {
      const size_t slot = state * classes + byte_class[c];
      if (trie.go[slot] == 0) {
        trie.go[slot] = static_cast<uint32_t>(trie.ends.size());
        trie.ends.emplace_back();
        trie.parent.push_back(static_cast<uint32_t>(state));
        trie.via.push_back(byte_class[c]);
        trie.depth.push_back(trie.depth[state] + 1);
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

/// The trie's states in order of depth, the root first (a counting sort: depths are short).
std::vector<uint32_t> by_depth(const Trie& trie) {
  const uint32_t deepest = *std::max_element(trie.depth.begin(), trie.depth.end());
  std::vector<uint32_t> next(deepest + 2, 0);
  for (const uint32_t d : trie.depth) ++next[d + 1];
  for (size_t d = 1; d < next.size(); ++d) next[d] += next[d - 1];
  std::vector<uint32_t> order(trie.depth.size());
  for (uint32_t state = 0; state < trie.depth.size(); ++state) order[next[trie.depth[state]]++] = state;
  return order;
}

}  // namespace

// The same automaton as the dense layout, kept as the trie: a state's failure link is found by
// following its parent's links, states taken in order of depth, so nothing is computed for the
// edges a trie does not have. Each state inherits the needles of its failure state, which end at
// the same position, in the same order as the dense layout lists them.
void LiteralSearcher::build_compact(const std::vector<Needle>& needles) {
  if (needles.empty()) return;
  compact_ = true;
  assign_byte_classes(needles);
  Trie trie = build_trie(needles, byte_class_, class_count_);
  compact_go_ = std::move(trie.go);
  failure_.assign(trie.ends.size(), 0);
  for (const uint32_t state : by_depth(trie)) {
    if (trie.depth[state] <= 1) continue;  // the root and its children fail to the root
    failure_[state] = compact_step(failure_[trie.parent[state]], trie.via[state]);
    const auto& inherited = trie.ends[failure_[state]];
    trie.ends[state].insert(trie.ends[state].end(), inherited.begin(), inherited.end());
  }
  output_begin_.push_back(0);
  for (const auto& ends : trie.ends) {
    outputs_.insert(outputs_.end(), ends.begin(), ends.end());
    output_begin_.push_back(static_cast<uint32_t>(outputs_.size()));
  }
}

// The automaton runs over ASCII-folded bytes, so that one pass finds caseless and case-sensitive
// needles alike; a case-sensitive hit is then checked against the original bytes.
void LiteralSearcher::build(const std::vector<Needle>& needles) {
  if (needles.empty()) return;
  assign_byte_classes(needles);
  Trie trie = build_trie(needles, byte_class_, class_count_);
  add_failure_links(trie);
  lay_out(trie.go.get(), trie.ends);
}

// Byte classes: one per folded byte that occurs in a needle, class 0 for every other byte. The
// small alphabet keeps the transition table in the first-level cache.
void LiteralSearcher::assign_byte_classes(const std::vector<Needle>& needles) {
  bool used[256] = {};
  for (const Needle& needle : needles) {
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
  const Needle& n = needles_[needle];
  if (n.caseless) return true;
  return std::memcmp(text.data() + start, n.text.data(), n.text.size()) == 0;
}

}  // namespace murkwall::scan
