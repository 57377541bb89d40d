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

/// The report snippet of a message (a checker's finding, an AST match's trimmed line): its first
/// 90 Unicode scalar values.
std::string message_snippet(std::string_view message);

}  // namespace murkwall::finding
