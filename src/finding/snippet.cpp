#include "finding/snippet.hpp"

#include "util/strings.hpp"

namespace murkwall::finding {

std::string line_snippet(std::string_view line) { return std::string(util::cut_utf16(util::trim(line), kSnippetLength)); }

std::string message_snippet(std::string_view message) { return util::cut_chars(message, kSnippetLength); }

}  // namespace murkwall::finding
