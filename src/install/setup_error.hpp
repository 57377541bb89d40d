#pragma once
// The errors of the installers and of `init`, as the command line prints them: the kind of step
// that failed, then its message.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murkwall::install {

/// A file-system failure: "io: {text}".
inline util::Error io_error(std::string_view text) { return util::make_error("io: " + std::string(text)); }

/// Unreadable input (a settings or legacy configuration file): "parse: {text}".
inline util::Error parse_error(std::string_view text) { return util::make_error("parse: " + std::string(text)); }

/// An external program that could not run or refused: "tool: {text}".
inline util::Error tool_error(std::string_view text) { return util::make_error("tool: " + std::string(text)); }

}  // namespace murkwall::install
