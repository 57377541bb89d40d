#pragma once
// The ratchet baseline (baseline.json): accepted violations keyed by line hash, and the filter
// that lets them through a commit-tier gate run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "finding/stage_output.hpp"
#include "util/result.hpp"

namespace murkwall::ratchet {

/// What the baseline remembers of a recorded violation. Informational: matching uses the key.
struct BaselineEntry {
  std::string rule_id;
  std::string file;
  bool operator==(const BaselineEntry&) const = default;
};

/// Line hash -> entry; iterates in ascending byte order of the hash, the order of the file.
using BaselineEntries = std::map<std::string, BaselineEntry>;

/// A loaded baseline. `missing` is true when no file exists (the entries are then empty).
struct BaselineSet {
  BaselineEntries entries;
  bool missing = false;
};

/// Reads baseline.json at `path`. A path whose metadata cannot be read yields an empty set with
/// `missing` true. Errors: the system's text when the file cannot be read, the JSON reader's
/// message when it does not parse or an entry lacks `ruleId`/`file`, and
/// "\"entries\" is not an object" when the top level has no object under `entries`.
util::Result<BaselineSet> load_baseline(const std::filesystem::path& path);

/// The entry count of a baseline text as it stood at some commit, read leniently for history: the
/// member count of its "entries" object (0 when the top level is not an object or has no object
/// under "entries"); nothing when the text is not JSON. Entries are not checked.
std::optional<uint32_t> count_baseline_entries(std::string_view text);

/// The exact text of baseline.json for `entries` written at `generated`.
std::string format_baseline(const BaselineEntries& entries, std::chrono::system_clock::time_point generated);

/// Replaces the file at `path` with `format_baseline(entries, generated)` atomically (a temporary
/// file in the same directory, then a rename), so a failed write leaves the old file as it was.
/// The directory is not created. Returns the number of entries written, or the system's error text.
util::Result<size_t> write_baseline(const std::filesystem::path& path, const BaselineEntries& entries,
                                    std::chrono::system_clock::time_point generated);

/// Parses `git diff --cached -M --name-status --diff-filter=R` output into new path -> old path.
/// Lines that are not rename lines are ignored.
std::map<std::string, std::string> parse_renames(std::string_view name_status);

/// What the ratchet let through and how many pre-existing violations it absorbed.
/// The commit-tier baseline step of a gate run: keeps, in order, the violations whose line hash is
/// not in the baseline (the others are absorbed: as many as it drops). A violation in a file that
/// `git diff -M <rename_revs>` shows renamed (for a staged run "--cached", for a range its two
/// revisions) is also looked up under its old path; no renames are followed when `rename_revs` is
/// empty. Its notices: a malformed baseline's, or a missing one's when there is something to filter.
finding::StageOutput ratchet_filter(std::vector<finding::Violation> violations, const config::ProjectConfig& config,
                                    const std::vector<std::string>& rename_revs);

}  // namespace murkwall::ratchet
