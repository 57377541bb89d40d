#pragma once
// Incident recording: every violation of a blocked staged commit becomes one line in the user's
// and the project's append-only `stats.jsonl`.
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/config.hpp"
#include "finding/violation.hpp"
#include "util/environment.hpp"
#include "util/result.hpp"

namespace murkwall::stats {

/// HOME/.murkwall/stats.jsonl: the incidents of every project of this user.
std::filesystem::path user_stats_path(const std::string& home);

/// stats.jsonl in the configuration directory: the incidents of one project.
std::filesystem::path project_stats_path(const config::ProjectConfig& config);

/// Appends `value` as one compact JSON line ("\n"-terminated) to `path`, creating missing parent
/// directories and the file. The line goes out in one append-mode write, so concurrent writers
/// (parallel commits) never split or interleave lines. A log that is a symbolic link (dangling or
/// not) is refused, not followed. The error is the system's text.
util::Status append_json_line(const std::filesystem::path& path, const nlohmann::json& value);

/// The incident record of `v` (keys in byte order, as the log is written).
nlohmann::json incident_record(const finding::Violation& v, const std::string& ts, const std::string& model,
                               const std::optional<std::string>& session_id, const std::string& project,
                               const std::string& project_path);

/// "project" of an incident: the last component of the repository root, "unknown" when it has none.
std::string project_name_of(const std::filesystem::path& repo_root);

/// What the recorder takes from the environment; explicit so that tests can fix it.
struct RecordEnv {
  std::optional<std::string> model;             ///< MURKWALL_MODEL (`util::Environment::model`)
  std::chrono::system_clock::time_point now;   ///< the time of recording
  /// Set for findings a person's override let through: each record then carries "kind"
  /// "override" and this "reason", and is no incident (the dashboard and the audit skip it).
  std::optional<std::string> override_reason = std::nullopt;
};

/// Records the violations of a blocked staged run: for each, in order, one line to the user file
/// under `home`, then one to the project file. Nothing happens for an empty list. An I/O failure
/// (a full disk, a read-only directory, a log that is a symbolic link and is never followed) stops
/// the recording (lines already written stay, no partial line is left) and comes back as the error
/// "{file}: {why}", for the caller to show; recording never changes the gate's outcome. An
/// unexpected internal failure (an exception caught here) is an error too; its text may be empty,
/// which the caller shows as "unknown error". Never throws.
/// The user file lies under `env.home`; the agent is `env.model` (else the live session's).
util::Status record_incidents(const std::vector<finding::Violation>& violations, const config::ProjectConfig& config,
                              const util::Environment& env);

/// `record_incidents` under the guard of a blocked staged run: a failure (an error or anything
/// thrown) is written to `err` as "⚠ MURKWALL: stats record failed ({}) — ignored", with
/// "unknown error" when it has no text, and is otherwise ignored.
void record_blocked_run(const std::vector<finding::Violation>& violations, const config::ProjectConfig& config,
                        const util::Environment& env, std::ostream& err);

/// Records the findings a staged run let through by override (`reason` as given), one line each to
/// the user and the project file like incidents, under the guard of `record_blocked_run`.
void record_overridden_run(const std::vector<finding::Violation>& overridden, const std::string& reason,
                           const config::ProjectConfig& config, const util::Environment& env, std::ostream& err);

/// `record_incidents` with the environment given.
util::Status record_incidents_with(const std::vector<finding::Violation>& violations,
                                   const config::ProjectConfig& config, const std::string& home,
                                   const RecordEnv& env);

}  // namespace murkwall::stats
