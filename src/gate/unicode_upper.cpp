#include "gate/unicode_upper.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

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

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the UTF-8 sequence at `pos`; returns its length, or 0 when it is not well-formed.
size_t decode(std::string_view text, size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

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
      if (u != 0) append_utf8(out, u);
    return;
  }
  // The last run starting at or before cp is the only one that can hold it: runs do not overlap.
  const auto next = std::upper_bound(std::begin(kRuns), std::end(kRuns), cp,
                                     [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (next != std::begin(kRuns)) {
    const UpperRun& run = *std::prev(next);
    if (cp <= run.last && (cp - run.first) % run.stride == 0) {
      append_utf8(out, static_cast<char32_t>(static_cast<int32_t>(cp) + run.delta));
      return;
    }
  }
  append_utf8(out, cp);
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const size_t len = decode(text, pos, cp);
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
