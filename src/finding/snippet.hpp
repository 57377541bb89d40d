#pragma once
// The snippet a report shows after "×": how much of a line or a message a finding keeps.
#include <cstddef>
#include <string>
#include <string_view>

namespace murkwall::finding {

/// The most a snippet holds: UTF-16 code units for a rule's line, characters for a message.
inline constexpr size_t kSnippetLength = 90;

/// The report snippet of a source line matched by a regex rule: `line` trimmed of Unicode white
/// space, then cut to at most 90 UTF-16 code units (a character above U+FFFF counts 2) at a
/// character boundary.
std::string line_snippet(std::string_view line);

/// What a report shows of a long `line` (valid UTF-8) whose match, the bytes [`begin`, `end`),
/// lies beyond its snippet: the trimmed line from up to 30 characters before the match, cut to
/// 90 characters, with "…" where the line goes on before or after. Empty when the snippet
/// (`line_snippet`) already shows the whole match.
std::string match_excerpt(std::string_view line, size_t begin, size_t end);

/// The report snippet of a message (a checker's finding, an AST match's trimmed line): its first
/// 90 Unicode scalar values.
std::string message_snippet(std::string_view message);

}  // namespace murkwall::finding
