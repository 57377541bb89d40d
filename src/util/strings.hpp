#pragma once
// Small text helpers shared by every subsystem.
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::util {

/// Strips leading and trailing Unicode white space (ASCII white space and the common Unicode spaces).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

/// Splits on every occurrence of `sep`; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char sep);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

/// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

/// Decodes the UTF-8 sequence at `pos` into `cp`; returns its length, or 0 when it is not
/// well-formed (no surrogates, no overlong forms).
size_t decode_utf8(std::string_view text, size_t pos, char32_t& cp);

/// Appends the UTF-8 encoding of code point `cp`.
void append_utf8(std::string& out, char32_t cp);

/// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The same, and sets `nonascii` when `text` holds a byte above 0x7F (as far as it read).
bool is_valid_utf8(std::string_view text, bool& nonascii);

/// Replaces every invalid UTF-8 sequence with U+FFFD, as a lossy decoder does.
std::string utf8_lossy(std::string_view text);

/// True when `text` looks binary the way git decides it: a NUL byte among its first 8000 bytes.
bool looks_binary(std::string_view text);

/// The number of bytes `looks_binary` looks at.
inline constexpr size_t kBinaryProbeBytes = 8000;

/// `text` safe to print on a terminal: every control character — C0 (tab and line feed included),
/// DEL, and the C1 controls U+0080 to U+009F that some terminals obey like ESC — is written as git
/// writes it in a quoted path: "\a", "\b", "\t", "\n", "\v", "\f", "\r", or three octal digits
/// per byte ("\033"). Everything else is kept as is, backslashes included.
std::string escape_controls(std::string_view text);

/// A path for a terminal, as git quotes it: unchanged when it holds no control character,
/// otherwise between double quotes with `escape_controls` applied and `"` and `\` escaped.
std::string quote_path(std::string_view path);

/// True when `escape_controls` would change `text`.
bool has_controls(std::string_view text);

/// Replaces every occurrence of `from` with `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// The first whole characters of `text` (valid UTF-8) that together take at most `max_units`
/// UTF-16 code units. No ellipsis is added.
std::string_view cut_utf16(std::string_view text, size_t max_units);

/// The first `max_chars` Unicode scalar values of `text` (valid UTF-8); nothing is appended.
std::string cut_chars(std::string_view text, size_t max_chars);

}  // namespace murkwall::util
