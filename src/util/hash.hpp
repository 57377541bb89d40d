#pragma once
// FIPS 180-4 digests as lower-case hexadecimal text, and that hexadecimal form of any bytes.
#include <optional>
#include <string>
#include <string_view>

namespace murkwall::util {

/// SHA-256 of `data`, 64 lower-case hex characters.
std::string sha256_hex(std::string_view data);

/// SHA-1 of `data`, 40 lower-case hex characters.
std::string sha1_hex(std::string_view data);

/// `bytes` as lower-case hex characters, two per byte.
std::string hex_text(std::string_view bytes);

/// The bytes `hex_text` wrote; nothing for text it could not have written (an odd length, or a
/// character other than 0-9 and a-f).
std::optional<std::string> bytes_of_hex(std::string_view hex);

}  // namespace murkwall::util
