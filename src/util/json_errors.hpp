#pragma once
// The wording shared by the JSON readers (whole texts in json.cpp, streamed entries in
// json_stream.cpp), so both report a fault in the same words.
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace murkwall::util {

/// "<message> at line L, column C".
std::string with_position(std::string_view message, JsonPos pos);

/// The library's "[json.exception.parse_error.101] parse error at line 2, column 3: detail" reduced
/// to "detail" (as valid UTF-8: it quotes the text read so far); the readers add the position back
/// from the byte offset, in the shape of their other errors (the library says "column 0" after a
/// line feed).
std::string syntax_error_detail(std::string_view what);

}  // namespace murkwall::util
