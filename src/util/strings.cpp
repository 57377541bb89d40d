/*
 * UTF-8 helpers: strict decoding and encoding, validation, lossy repair, Unicode whitespace
 * trimming, splitting and joining, control-character escaping and path quoting, and cutting by
 * code points or UTF-16 units. `decode_utf8` is the shared step for trimming and repair, and
 * `is_valid_utf8` gives `utf8_lossy` a fast path when nothing needs repair. `control_at` decides
 * what `has_controls`, `escape_controls` and `quote_path` treat as a control. Trimming and
 * `cut_utf16` return views into their input; the other functions build new strings.
 */
#include "util/strings.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace murkwall::util {
namespace {


// Length of the maximal prefix of an invalid sequence that a lossy decoder replaces with one U+FFFD.
size_t invalid_prefix_length(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Accepts bytes only while they could still continue a well-formed sequence. Example: E2 82 'A'
  // takes 2 as the lead's count, accepts 82, stops at 'A', and returns 2; one U+FFFD then replaces
  // both bytes and 'A' survives. A byte that leads no sequence (80, C0, F5) returns 1.
  const unsigned char b0 = byte(pos);
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The narrowed first continuation range excludes overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t i = 1;
  for (; i <= need && pos + i < text.size(); ++i) {
    const unsigned char b = byte(pos + i);
    if (i == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  return i;
}

// The Unicode White_Space code points.
bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

// Returns the sequence length with `cp` set, or 0 for a truncated, malformed, overlong, surrogate
// or out-of-range sequence; `cp` is then unreliable. Requires `pos < text.size()`. Example: C3 A9
// gives cp = (0x03 << 6) | 0x29 = 0xE9 with length 2, while C0 80 decodes to 0, which is below
// `min`, and is rejected.
size_t decode_utf8(std::string_view text, size_t pos, char32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > text.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The number of bytes follows the magnitude of `cp`. U+20AC becomes E2 82 AC.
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

// Stops at the first code point that is invalid or not whitespace.
std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const size_t len = decode_utf8(text, pos, cp);
    if (len == 0 || !is_space(cp)) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    const size_t len = decode_utf8(text, start, cp);
    if (len != end - start || !is_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Always yields at least one part: "" gives {""}, and "a,,b," gives "a", "", "b", "".
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Only A to Z change; bytes of 0x80 and above are left as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `nonascii` turns true at the first byte of 0x80 or above, even if the text later proves invalid.
bool is_valid_utf8(std::string_view text, bool& nonascii) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  nonascii = false;
  size_t i = 0;
  while (i < n) {
    // Source text is mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      // One mask tests the high bit of all eight bytes, so byte order does not matter; `memcpy`
      // avoids unaligned loads.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    nonascii = true;
    // Well-formed sequences as tabled by Unicode (no overlong forms, no surrogates, <= U+10FFFF).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    // Only the second byte has a lead-specific range; the later bytes just need the 10xxxxxx form.
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  bool nonascii = false;
  return is_valid_utf8(text, nonascii);
}

// Valid text is copied unchanged. Otherwise each maximal invalid prefix becomes one U+FFFD (EF BF
// BD).
std::string utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const size_t len = decode_utf8(text, pos, cp);
    if (len) {
      out.append(text.substr(pos, len));
      pos += len;
    } else {
      out += "\xEF\xBF\xBD";
      pos += invalid_prefix_length(text, pos);
    }
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without advancing, so the text is returned as
  // is.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  for (;;) {
    // Matches are found left to right without overlap: replacing "aa" in "aaa" with "b" gives
    // "ba".
    const size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

bool looks_binary(std::string_view text) {
  // Git looks at the first 8000 bytes.
  return text.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos;
}

namespace {

// The length of the control character at `i` (1 for C0 and DEL, 2 for a C1 control in UTF-8), 0
// when there is none.
size_t control_at(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7f) return 1;
  // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F; a C2 in the last byte is not
  // counted.
  if (c == 0xc2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  // Other bytes become three octal digits. ESC becomes "\033", and U+0085 becomes "\302\205"
  // because each of its two bytes is escaped.
  out += '\\';
  out += static_cast<char>('0' + ((c >> 6) & 7));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

std::string escaped(std::string_view text, bool quoting) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const size_t len = control_at(text, i);
    if (len == 0) {
      // Only when quoting are '"' and '\' backslashed, so the quoted form stays unambiguous.
      if (quoting && (text[i] == '"' || text[i] == '\\')) out += '\\';
      out += text[i++];
      continue;
    }
    for (size_t k = 0; k < len; ++k) append_escape(out, static_cast<unsigned char>(text[i + k]));
    i += len;
  }
  return out;
}

}  // namespace

bool has_controls(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (control_at(text, i) != 0) return true;
  }
  return false;
}

std::string escape_controls(std::string_view text) {
  if (!has_controls(text)) return std::string(text);
  return escaped(text, false);
}

std::string quote_path(std::string_view path) {
  // A path without controls is returned bare, even when it contains quotes or backslashes.
  if (!has_controls(path)) return std::string(path);
  std::string quoted(1, '"');
  quoted.append(escaped(path, true));
  quoted.push_back('"');
  return quoted;
}

std::string_view cut_utf16(std::string_view text, size_t max_units) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The length is read from the lead byte alone, without validation. A 4-byte sequence counts as
    // two units (a surrogate pair), and a pair is never split: "a😀" with a limit of 2 gives "a".
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t char_units = len == 4 ? 2 : 1;
    if (units + char_units > max_units) break;
    units += char_units;
    // Clamped so a sequence truncated at the end of the text cannot step past it.
    pos += std::min(len, text.size() - pos);
  }
  return text.substr(0, pos);
}

std::string cut_chars(std::string_view text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Every byte that does not continue a sequence starts a new scalar value.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls at the start of the next scalar, so the continuation bytes of the last kept
      // one stay: "héllo" with a limit of 2 gives "hé".
      if (count == max_chars) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

}  // namespace murkwall::util
