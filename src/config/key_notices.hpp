#pragma once
// Notices about configuration keys the loader does not know. Unknown keys stay ignored, so a
// misspelled key would otherwise switch a feature off without a word; these notices name the
// nearest known key instead.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::config {

/// The top-level keys the loader reads, in the file format's order.
std::span<const std::string_view> known_top_level_keys();

/// The keys of the `gate` table.
std::span<const std::string_view> known_gate_keys();

/// The checker ids the checker stage runs (the keys of the `checkers` table).
std::span<const std::string_view> known_checker_ids();

/// Levenshtein distance between two byte strings (insertions, deletions and substitutions).
size_t edit_distance(std::string_view a, std::string_view b);

/// The known name nearest to `name` by edit distance (the earlier one in `known` on a tie), or
/// nothing when even the nearest is farther than max(2, length of `name` / 3).
std::optional<std::string_view> nearest_known(std::string_view name, std::span<const std::string_view> known);

/// "unknown configuration key `{key}` — did you mean `{nearest}`?", or
/// "unknown configuration key `{key}` — ignored" when no known key is near. `prefix` ("gate." for
/// the gate table, empty at the top level) is put before both names.
std::string unknown_key_notice(std::string_view key, std::span<const std::string_view> known,
                               std::string_view prefix = {});

/// "unknown checker `{id}` — did you mean `{nearest}`?", or "unknown checker `{id}` — ignored".
std::string unknown_checker_notice(std::string_view id);

}  // namespace murkwall::config
