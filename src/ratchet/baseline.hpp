#pragma once
// The ratchet baseline (baseline.json): accepted violations keyed by line hash, each with the
// number of occurrences accepted, and the filter that lets them through a commit-tier gate run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

/// What the baseline remembers of a recorded violation: its rule and file (informational: matching
/// uses the key) and how many occurrences of the line it accepts (at least 1). The file writes
/// `count` only above 1, and an entry without one (every file written before counts existed)
/// accepts one occurrence.
struct BaselineEntry {
  std::string rule_id;
  std::string file;
  uint32_t count = 1;
  bool operator==(const BaselineEntry&) const = default;
};

/// Line hash -> entry; iterates in ascending byte order of the hash, the order of the file.
using BaselineEntries = std::map<std::string, BaselineEntry>;

/// A loaded baseline. `missing` is true when no file exists (the entries are then empty).
struct BaselineSet {
  BaselineEntries entries;
  bool missing = false;
};

/// The number of occurrences `entries` accept: the sum of their counts. This is the size of a
/// baseline wherever one is reported, so that a line accepted twice counts twice.
uint64_t total_occurrences(const BaselineEntries& entries);

/// The baseline of `violations` as they stand: one entry per line hash (own file path) with the
/// number of violations that have it; the rule and file are those of the last such violation.
BaselineEntries snapshot_entries(const std::vector<finding::Violation>& violations);

/// The outcome of holding violations against a baseline.
struct RatchetOutcome {
  std::vector<finding::Violation> fresh;  ///< the violations the baseline does not accept, in order
  uint64_t absorbed = 0;                  ///< how many it accepted
};

/// Holds `violations` against `entries`. The violations sharing a line hash are accepted up to the
/// entry's count, earliest lines first, so the excess reported is the last occurrences in the file.
/// A violation whose own hash has no entry and whose file `renames` maps (new path -> old path) is
/// looked up under its old path.
RatchetOutcome apply_baseline(std::vector<finding::Violation> violations, const BaselineEntries& entries,
                              const std::map<std::string, std::string>& renames);

/// Reads baseline.json at `path`. A path whose metadata cannot be read yields an empty set with
/// `missing` true. Errors: the system's text when the file cannot be read, the JSON reader's
/// message when it does not parse, an entry lacks `ruleId`/`file` or has a `count` that is not a
/// positive integer, and
/// "\"entries\" is not an object" when the top level has no object under `entries`.
util::Result<BaselineSet> load_baseline(const std::filesystem::path& path);

/// The same read, streaming: each entry is handed to `visit` with its line hash as soon as it is
/// read, in file order, so the file is never held. True when the file exists; after an error, the
/// entries already handed over must be disregarded.
util::Result<bool> read_baseline(const std::filesystem::path& path,
                                 const std::function<void(std::string&&, BaselineEntry&&)>& visit);

/// The size of a baseline text as it stood at some commit, read leniently for history: the
/// occurrences its "entries" object accepts, each member counting its positive integer `count` or
/// else 1 (0 when the top level is not an object or has no object under "entries"); nothing when
/// the text is not JSON. Entries are not otherwise checked.
std::optional<uint32_t> count_baseline_entries(std::string_view text);

/// The exact text of baseline.json for `entries` written at `generated`.
std::string format_baseline(const BaselineEntries& entries, std::chrono::system_clock::time_point generated);

/// Replaces the file at `path` with `format_baseline(entries, generated)` atomically (a temporary
/// file in the same directory, then a rename), so a failed write leaves the old file as it was.
/// The directory is not created. Returns the number of occurrences the written entries accept
/// (`total_occurrences`), or the system's error text.
util::Result<uint64_t> write_baseline(const std::filesystem::path& path, const BaselineEntries& entries,
                                    std::chrono::system_clock::time_point generated);

/// Parses `git diff --cached -M --name-status --diff-filter=R` output into new path -> old path.
/// Lines that are not rename lines are ignored.
std::map<std::string, std::string> parse_renames(std::string_view name_status);

/// The commit-tier baseline step of a gate run: keeps, in order, the violations the baseline does
/// not accept (`apply_baseline`; the others are absorbed: as many as it drops). A violation in a file that
/// `git diff -M <rename_revs>` shows renamed (for a staged run "--cached", for a range its two
/// revisions) is also looked up under its old path; no renames are followed when `rename_revs` is
/// empty. Its notices: a malformed baseline's, or a missing one's when there is something to filter.
finding::StageOutput ratchet_filter(std::vector<finding::Violation> violations, const config::ProjectConfig& config,
                                    const std::vector<std::string>& rename_revs);

}  // namespace murkwall::ratchet
