#pragma once
// Full Unicode upper-casing, as the report uses for severity words.
#include <string>
#include <string_view>

namespace murkwall::gate {

/// Upper-cases `text` by the full, language-independent Unicode case mapping: every code point
/// with an upper-case form is replaced, including the one-to-many mappings ("ß" -> "SS",
/// "ﬁ" -> "FI", "ΐ" -> "Ϊ́"). Bytes that are not valid UTF-8 are copied unchanged.
std::string unicode_upper(std::string_view text);

}  // namespace murkwall::gate
