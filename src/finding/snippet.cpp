#include "finding/snippet.hpp"

#include <algorithm>

#include "util/strings.hpp"

namespace murkwall::finding {

std::string line_snippet(std::string_view line) { return std::string(cut_utf16(util::trim(line), kSnippetLength)); }

std::string message_snippet(std::string_view message) { return cut_chars(message, kSnippetLength); }

std::string_view cut_utf16(std::string_view text, size_t max_units) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t char_units = len == 4 ? 2 : 1;
    if (units + char_units > max_units) break;
    units += char_units;
    pos += std::min(len, text.size() - pos);
  }
  return text.substr(0, pos);
}

std::string cut_chars(std::string_view text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Every byte that does not continue a sequence starts a new scalar value.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

}  // namespace murkwall::finding
