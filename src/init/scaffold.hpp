#pragma once
// The texts `init` writes into a project's ".murkwall" directory: the fresh configuration derived
// from detection, the configuration migrated from a legacy JavaScript module, and the supporting
// JSON and dependency-cruiser files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "init/detect_stack.hpp"

namespace murkwall::init {

/// The dependency-cruiser configuration written when a local `depcruise` was detected (390 bytes).
extern const std::string_view kDepcruiseConfig;

/// The built-in baseline packs a fresh configuration enables.
inline constexpr std::string_view kFreshBaselinePacks[] = {"no-stubs", "ts-suppress", "as-any"};

/// `text` as a TOML basic string: in double quotes, with backslashes doubled and quotes escaped.
std::string toml_string(std::string_view text);

/// "[" + quoted elements joined by ", " + "]"; "[]" when empty.
std::string toml_string_array(const std::vector<std::string>& items);

/// The fresh `config.toml` for a detected stack, with "\n" line ends.
std::string render_fresh_config(const DetectedStack& stack);

/// The `config.toml` migrated from the object a legacy module exported; nothing when `legacy` is
/// not an object. The legacy "rules" (JavaScript rule modules) are not carried over.
std::optional<std::string> render_migrated_config(const nlohmann::json& legacy);

/// The legacy rule packs a migration drops: the string elements of the legacy "rules" array.
std::vector<std::string> dropped_rule_packs(const nlohmann::json& legacy);

/// "suppressions.json" for a new project: no entries, version 1.
std::string fresh_suppressions_json();

/// "convention-sources.json": the six lists, a hint for the agent and version 1.
std::string convention_sources_json(const ConventionSources& sources);

}  // namespace murkwall::init
