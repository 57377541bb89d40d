/*
 * Cuts finding text to report length: line_snippet measures a trimmed line in UTF-16 units,
 * match_excerpt shows a long line from just before a match the snippet misses, and message_snippet
 * counts characters.
 */
#include "finding/snippet.hpp"

#include <algorithm>

#include "util/strings.hpp"

namespace murkwall::finding {

std::string line_snippet(std::string_view line) { return std::string(util::cut_utf16(util::trim(line), kSnippetLength)); }

namespace {

/// How many characters of context stand before the match in an excerpt.
constexpr size_t kExcerptLead = 30;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string match_excerpt(std::string_view line, size_t begin, size_t end) {
  const std::string_view trimmed = util::trim(line);
  const size_t offset = static_cast<size_t>(trimmed.data() - line.data());
  // The match offsets index `line`, so they shift by the trimmed lead and clamp into `trimmed`; a
  // match inside leading space starts at 0.
  begin = std::min(begin > offset ? begin - offset : 0, trimmed.size());
  end = std::min(end > offset ? end - offset : 0, trimmed.size());
  if (end <= util::cut_utf16(trimmed, kSnippetLength).size()) return {};
  size_t start = begin;
  // Steps back whole UTF-8 characters: with ASCII text, begin 100 gives start 70.
  for (size_t lead = 0; start > 0 && lead < kExcerptLead; ++lead) {
    do --start;
    while (start > 0 && is_continuation(trimmed[start]));
  }
  const std::string shown = util::cut_chars(trimmed.substr(start), kSnippetLength);
  std::string excerpt;
  if (start > 0) excerpt.append("\u2026");
  excerpt.append(shown);
  // Bytes left after `shown` mean the line goes on.
  if (start + shown.size() < trimmed.size()) excerpt.append("\u2026");
  return excerpt;
}

std::string message_snippet(std::string_view message) { return util::cut_chars(message, kSnippetLength); }

}  // namespace murkwall::finding
