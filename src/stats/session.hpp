#pragma once
// Attribution of incidents to the AI model (and agent session) that was writing code: from the
// MURKWALL_MODEL environment variable, else from the session file an agent's session-start hook
// leaves under HOME/.murkwall/sessions.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murkwall::stats {

/// A session older than this (from its start to now) no longer names the model writing the code.
inline constexpr int64_t kSessionMaxAgeMs = 8LL * 60 * 60 * 1000;

/// The model and agent session recorded with an incident.
struct Attribution {
  std::string model = "unknown";
  std::optional<std::string> session_id;
};

/// HOME/.murkwall/sessions/ID.json, where ID is the first 16 hex digits of the SHA-256 of the
/// repository root's canonical path (the path as given when it cannot be resolved). The
/// session-start hook derives the same ID from `pwd -P`.
std::filesystem::path session_file_path(const std::string& home, const std::filesystem::path& repo_root);

/// What an agent's session-start hook records for a repository.
struct SessionStart {
  std::optional<std::string> model;       ///< nothing or empty: not written
  std::optional<std::string> session_id;  ///< nothing or empty: not written
  std::string started_at;                 ///< the UTC time stamp of the start (`util::now_timestamp`)
};

/// Writes `start` as the session file of `repo_root` (see `session_file_path`), replacing any
/// earlier one atomically and readable by the user alone, as the session's identifiers are: a
/// JSON object with "model", "sessionId" (each only when given) and "startedAt", two-space indented.
/// Text that is not valid UTF-8 is written with replacement characters. The error names the file.
util::Status write_session_file(const std::string& home, const std::filesystem::path& repo_root,
                                const SessionStart& start);

/// Milliseconds since 1970-01-01T00:00:00Z of an ISO-8601 UTC time stamp such as
/// "2024-05-01T09:03:07.042Z". Fractional seconds and any zone suffix after "+" or "Z" are ignored;
/// the year may carry a sign; month must be 1-12 and day 1-31. Nothing when any part is unreadable.
std::optional<int64_t> parse_started_at(std::string_view text);

/// Works out the attribution: a non-empty `model_env` wins (no session id); else the session file
/// gives its model ("unknown" when missing or empty) and session id, unless it is missing,
/// malformed or more than eight hours old at `now_ms`, which gives "unknown" and no session.
Attribution resolve_attribution(const std::string& home, const std::filesystem::path& repo_root,
                                const std::optional<std::string>& model_env, int64_t now_ms);

}  // namespace murkwall::stats
