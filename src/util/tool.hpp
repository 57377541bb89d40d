#pragma once
// External tools (git, ast-grep, the checkers, node): where a project keeps its own, how a run that
// did not end on its own reads in a note, and reading a tool's JSON report. Every tool is started
// with `run_process` (util/process.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/process.hpp"
#include "util/result.hpp"

namespace murkwall::util {

/// Starts `program` (looked up on PATH when it has no "/") with exactly `args` (no shell) in `cwd`
/// (the caller's when absent), standard input empty, the environment inherited, under a deadline
/// of `timeout_seconds` (0 = none), and captures both streams, together at most
/// `max_output_bytes` of them (0 = no cap; past the cap the tool is killed, see
/// `ProcessSpec::max_output_bytes`). The error is the system's text when it cannot be started.
Result<ProcessOutput> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::optional<std::filesystem::path>& cwd = std::nullopt,
                               uint32_t timeout_seconds = 0, uint64_t max_output_bytes = 0);

/// The default of `maxToolOutputBytes`: how much a checker may print (64 MiB).
inline constexpr uint64_t kDefaultMaxToolOutputBytes = 64ull * 1024 * 1024;

/// root/node_modules/.bin/<name> when something exists there. No extension is added and PATH is
/// not searched.
std::optional<std::filesystem::path> local_tool(const std::filesystem::path& repo_root, std::string_view name);

/// The system's text for a tool that could not be started, "spawn failed" when it gave none.
std::string spawn_error_text(std::string_view error);

/// The note for a tool that did not end on its own: "{tool} timed out after {N} s
/// (toolTimeoutSeconds) — killed" (N = the deadline it ran under), or "{tool} killed by signal {N}
/// ({NAME})", or "{tool} printed more than {N} bytes (maxToolOutputBytes) — killed" (N = the cap
/// it ran under). Nothing for a tool that exited. All count as infrastructure failures.
std::optional<std::string> tool_failure_note(std::string_view tool, const ProcessOutput& run, uint32_t timeout_seconds,
                                             uint64_t max_output_bytes = 0);

/// The head of what a tool said about itself, for a note: its standard error, or its standard
/// output when that is empty (decoded as UTF-8, invalid sequences replaced), white space collapsed
/// to single spaces, colour sequences left out, other control characters escaped
/// (`escape_controls`), trimmed and cut to `max_chars` characters ("…"
/// marks a cut). Empty when it said nothing.
std::string tool_output_head(const ProcessOutput& run, size_t max_chars = 300);

/// Parses a tool's output as one JSON value (white space around it allowed); the error is the JSON
/// reader's text ("detail at line L, column C").
Result<nlohmann::json> parse_tool_json(std::string_view text);

}  // namespace murkwall::util
