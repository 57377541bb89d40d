#include "scan/literal_search.hpp"

#include <algorithm>
#include <cstring>

namespace murkwall::scan {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

LiteralSearcher::LiteralSearcher(const std::vector<Needle>& needles) : needles_(needles) { build(needles); }

// The automaton runs over ASCII-folded bytes, so that one pass finds caseless and case-sensitive
// needles alike; a case-sensitive hit is then checked against the original bytes.
void LiteralSearcher::build(const std::vector<Needle>& needles) {
  if (needles.empty()) return;
  // Byte classes: one per folded byte that occurs in a needle, class 0 for every other byte. The
  // small alphabet keeps the transition table in the first-level cache.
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

  // Trie of needles over classes, as one flat table; -1 marks a missing edge.
  size_t total_length = 0;
  for (const Needle& needle : needles) total_length += needle.text.size();
  std::vector<int32_t> go(classes, -1);
  go.reserve((total_length + 1) * classes);
  std::vector<std::vector<uint32_t>> ends(1);
  ends.reserve(total_length + 1);
  for (uint32_t n = 0; n < needles.size(); ++n) {
    size_t state = 0;
    for (unsigned char c : needles[n].text) {
      const size_t slot = state * classes + byte_class_[c];
      if (go[slot] < 0) {
        go[slot] = static_cast<int32_t>(ends.size());
        ends.emplace_back();
        go.resize(go.size() + classes, -1);
      }
      state = static_cast<size_t>(go[slot]);
    }
    ends[state].push_back(n);
  }
  const size_t states = ends.size();

  // Breadth-first failure links turn the trie into a complete automaton; each state inherits the
  // needles of its failure state, which end at the same position.
  std::vector<uint32_t> failure(states, 0);
  std::vector<uint32_t> queue;
  queue.reserve(states);
  for (uint32_t cls = 0; cls < classes; ++cls) {
    if (go[cls] < 0) {
      go[cls] = 0;
    } else {
      queue.push_back(static_cast<uint32_t>(go[cls]));
    }
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t state = queue[head];
    const auto& inherited = ends[failure[state]];
    ends[state].insert(ends[state].end(), inherited.begin(), inherited.end());
    for (uint32_t cls = 0; cls < classes; ++cls) {
      int32_t& child = go[state * classes + cls];
      const int32_t via_failure = go[failure[state] * classes + cls];
      if (child < 0) {
        child = via_failure;
      } else {
        failure[static_cast<size_t>(child)] = static_cast<uint32_t>(via_failure);
        queue.push_back(static_cast<uint32_t>(child));
      }
    }
  }

  // Renumber: states without needles first (the root stays 0), accepting states last.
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
