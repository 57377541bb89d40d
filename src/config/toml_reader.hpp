#pragma once
// Reads the configuration file's TOML text into RawConfig; the one adapter around the TOML library.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config/raw_config.hpp"
#include "util/result.hpp"

namespace murkwall::config {

/// Parses `text` (named `source` in messages). Duplicate keys, invalid TOML and values of the wrong
/// type are errors; the message is the parser's, with line and column.
util::Result<RawConfig> parse_raw_config(std::string_view text, std::string_view source);

/// The whole TOML document as JSON: tables as objects, arrays as arrays, strings, integers,
/// floats and booleans as themselves, dates and times as their TOML text. For tools that check a
/// configuration against its published JSON Schema.
util::Result<nlohmann::json> toml_to_json(std::string_view text, std::string_view source);

}  // namespace murkwall::config
