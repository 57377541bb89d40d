/*
 * Builds the notices for unknown configuration keys. Fixed tables of the known top-level keys,
 * gate keys and checker ids are exposed as spans. A misspelled name is matched against one of
 * these spans by edit distance: nearest_known picks the closest candidate and rejects it past a
 * length-based limit. with_suggestion then formats either a suggestion or an "ignored" line, with
 * an optional prefix on both names.
 */
#include "config/key_notices.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace murkwall::config {
namespace {

constexpr std::array<std::string_view, 20> kTopLevel = {
    "roots",        "exts",     "skipDirs",           "baseline", "stack",
    "rules",        "astRules", "astDisable",         "checkers", "gate",
    "suppressions", "fixtures", "checkerConcurrency", "ux",       "toolTimeoutSeconds",
    "astMaxFileBytes", "testFiles", "blockOnCheckerFailure", "maxFileBytes", "maxToolOutputBytes",
};

constexpr std::array<std::string_view, 2> kGate = {"file", "staged"};

// The checker stage's table, in its fixed run order. Configuration sits below the checkers in the
// dependency order, so the ids are listed here; a unit test keeps both lists equal.
constexpr std::array<std::string_view, 7> kCheckers = {"tsc",       "knip",          "jscpd",     "depcruise",
                                                       "seeptrap",  "type-coverage", "diff-shape"};

constexpr std::string_view kDash = "\xE2\x80\x94";  // —

std::string with_suggestion(std::string_view what, std::string_view name, std::optional<std::string_view> nearest,
                            std::string_view prefix) {
  if (!nearest) return fmt::format("unknown {} `{}{}` {} ignored", what, prefix, name, kDash);
  return fmt::format("unknown {} `{}{}` {} did you mean `{}{}`?", what, prefix, name, kDash, prefix, *nearest);
}

}  // namespace

std::span<const std::string_view> known_top_level_keys() { return kTopLevel; }
std::span<const std::string_view> known_gate_keys() { return kGate; }
std::span<const std::string_view> known_checker_ids() { return kCheckers; }

size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the classic table, reused.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  // Each pass of the outer loop turns row into the distances from the first i bytes of a to every
  // prefix of b. diagonal holds the previous row's value at j-1 before it is overwritten. For
  // example, "baselin" against "baseline" ends at 1, which is one insertion.
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<std::string_view> nearest_known(std::string_view name, std::span<const std::string_view> known) {
  std::optional<std::string_view> best;
  size_t best_distance = 0;
  for (const std::string_view candidate : known) {
    const size_t d = edit_distance(name, candidate);
    // best starts empty, so the first candidate is always taken. The strict less-than keeps the
    // earlier candidate on a tie, and an empty known span leaves best empty.
    if (!best || d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  // A 7-byte name allows a distance of max(2, 2) = 2, and a 12-byte name allows 4. So "baselin",
  // at distance 1 from "baseline", gets a suggestion.
  const size_t limit = std::max<size_t>(2, name.size() / 3);
  if (!best || best_distance > limit) return std::nullopt;
  return best;
}

std::string unknown_key_notice(std::string_view key, std::span<const std::string_view> known,
                               std::string_view prefix) {
  return with_suggestion("configuration key", key, nearest_known(key, known), prefix);
}

std::string unknown_checker_notice(std::string_view id) {
  return with_suggestion("checker", id, nearest_known(id, kCheckers), {});
}

}  // namespace murkwall::config
