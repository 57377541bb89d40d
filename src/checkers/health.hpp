#pragma once
// The checker health file, cache/checker-health.json: per checker, how many commit runs in a row it
// failed for infrastructure reasons, so a broken checker is announced instead of silently gating
// nothing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkers/checker.hpp"
#include "config/config.hpp"

namespace murkwall::checkers {

/// One checker's record, members in the order they are written.
struct CheckerHealthEntry {
  uint32_t consecutive_failures = 0;
  std::optional<std::string> last_ok;
  std::optional<std::string> last_failure;
  std::optional<std::string> last_error;
  std::optional<double> last_duration_seconds;
  /// `recentDurationsSeconds`: the durations of the last `kRecentDurations` runs that started the
  /// tool, oldest first (written only when there is one; read leniently: a value of another shape
  /// counts as none).
  std::vector<double> recent_durations_seconds;
};

/// How many run durations an entry keeps.
inline constexpr size_t kRecentDurations = 5;

/// The file's content: `version` (always written as 1) and the entries by checker name.
struct HealthFile {
  uint32_t version = 1;
  std::map<std::string, CheckerHealthEntry> checkers;
};

/// Failures in a row from which a checker is announced as off.
inline constexpr uint32_t kCheckerOffThreshold = 2;

/// Reads a health file's text: an object with both `version` and `checkers`, or the two-element
/// array [version, checkers]. Every entry field is optional (null counts as absent) and unknown keys
/// are ignored. Nothing when the text is not UTF-8, not JSON or not of that shape.
std::optional<HealthFile> parse_health_file(std::string_view text);

/// The consecutive-failure count of each checker of a health file text, by ascending name, read
/// leniently for reporting: any object with an object "checkers" (`version` need not be there), and
/// of its members only the objects whose "consecutiveFailures" is a non-negative integer (2.0 is a
/// float and does not count) of any size; other members and fields are not looked at. Empty for a
/// text that is not UTF-8, not JSON or not of that shape.
std::map<std::string, uint64_t> health_failure_counts(std::string_view text);

/// The file's text: pretty JSON, two-space indentation, `version` = 1 then `checkers`, one final
/// newline. A non-finite duration is written as null.
std::string render_health_file(const HealthFile& health);

/// Applies one stage's records, in order, at time `now`, and returns the "CHECKER OFF" notes for
/// every checker that has now failed `kCheckerOffThreshold` or more runs in a row.
std::vector<std::string> apply_health_records(HealthFile& health, const std::vector<CheckerRunRecord>& records,
                                              const std::string& now);

/// The health file as it is now, for reading only; nothing when it is missing, malformed or a link.
std::optional<HealthFile> read_health(const config::ProjectConfig& config);

/// The median of an entry's recent durations; nothing when it has none.
std::optional<double> typical_duration(const CheckerHealthEntry& entry);

/// cache/checker-health.json in the checker cache directory (made when missing); nothing when that
/// directory cannot be made.
std::optional<std::filesystem::path> health_file_path(const config::ProjectConfig& config);

/// The staged-run health update: reads cache/checker-health.json (starting afresh when it is missing
/// or malformed), applies `records` and writes the file back atomically, all under an exclusive
/// lock on cache/checker-health.json.lock so that parallel commits lose no count. Returns the
/// "CHECKER OFF" notes. A cache directory that cannot be made, or a cache, health or lock file that
/// is a symbolic link (never followed), skips the update, and a failed write keeps the old file:
/// each gives the note "checker health not recorded: {why}" instead.
std::vector<std::string> update_health(const config::ProjectConfig& config, const std::vector<CheckerRunRecord>& records);

}  // namespace murkwall::checkers
