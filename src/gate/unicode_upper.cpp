#include "gate/unicode_upper.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "util/strings.hpp"

namespace murkwall::gate {
namespace {

// A run of code points whose upper-case form is the code point plus `delta`. With `stride` 2 only
// every second code point from `first` belongs to the run (the alternating lower/upper pairs of
// Latin Extended, Cyrillic and others).
struct UpperRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint8_t stride;
};

// Every one-to-one upper-case mapping of UnicodeData.txt (Unicode 14.0), as runs sorted by `first`.
constexpr UpperRun kRuns[] = {
#include "gate/unicode_upper_runs.inc"
};

// The unconditional one-to-many mappings of SpecialCasing.txt (Unicode 14.0), sorted by code
// point; unused trailing slots are 0.
struct UpperSpecial {
  char32_t code_point;
  std::array<char32_t, 3> upper;
};

constexpr UpperSpecial kSpecial[] = {
#include "gate/unicode_upper_special.inc"
};



void append_upper(std::string& out, char32_t cp) {
  if (cp >= 'a' && cp <= 'z') {
    out += static_cast<char>(cp - 0x20);
    return;
  }
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  const auto special = std::lower_bound(std::begin(kSpecial), std::end(kSpecial), cp,
                                        [](const UpperSpecial& s, char32_t c) { return s.code_point < c; });
  if (special != std::end(kSpecial) && special->code_point == cp) {
    for (char32_t u : special->upper)
      if (u != 0) util::append_utf8(out, u);
    return;
  }
  // The last run starting at or before cp is the only one that can hold it: runs do not overlap.
  const auto next = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                                     [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (next != std::begin(kRuns)) {
    const UpperRun& run = *std::prev(next);
    if (cp <= run.last && (cp - run.first) % run.stride == 0) {
      util::append_utf8(out, static_cast<char32_t>(static_cast<int32_t>(cp) + run.delta));
      return;
    }
  }
  util::append_utf8(out, cp);
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const size_t len = util::decode_utf8(text, pos, cp);
    if (len == 0) {
      out += text[pos++];
      continue;
    }
    append_upper(out, cp);
    pos += len;
  }
  return out;
}

}  // namespace murkwall::gate
