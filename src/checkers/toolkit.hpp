#pragma once
// The small toolkit every checker uses: finding a project-local tool, running a tool with its
// output captured, running a tool that prints JSON, the cache directory, option readers, and the
// finding helpers (line text, 90-character snippets).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "checkers/checker.hpp"
#include "config/config.hpp"
#include "util/result.hpp"

namespace murkwall::checkers {

namespace fs = std::filesystem;

/// The substrings that mark a note as an infrastructure failure: the four of every tool note, and
/// the one of a tool ended at its deadline (`tool_failure_note`).
inline constexpr std::string_view kInfraMarkers[] = {"failed:", "crashed", "killed by signal", "JSON parse error",
                                                     "(toolTimeoutSeconds)"};

/// True when `note` contains one of the infrastructure-failure markers.
bool is_infra_failure_note(std::string_view note);

/// What running an external tool yields.
struct ToolRun {
  bool started = false;
  std::string stdout_text;          ///< decoded as UTF-8, invalid sequences replaced
  std::string stderr_text;          ///< likewise
  std::optional<int> exit_code;     ///< absent when the tool was ended by a signal or never started
  std::optional<int> signal;        ///< the signal that ended it, if any (not set for a deadline kill)
  std::optional<std::string> error; ///< the system's text when the tool could not be started
  bool timed_out = false;           ///< it outlived its deadline and was killed with its process group
  uint32_t timeout_seconds = 0;     ///< the deadline it ran under; 0 = none
};

/// root/node_modules/.bin/<name> when something exists there. No extension is added and PATH is
/// not searched.
std::optional<fs::path> local_tool(const fs::path& repo_root, std::string_view name);

/// Starts `program` with exactly `args` (no shell) in `cwd` (the caller's when absent), standard
/// input empty, the environment inherited, and waits for it without a time limit, capturing both
/// streams whole. A program that cannot be started gives started = false and the system's text.
ToolRun run_tool(const fs::path& program, const std::vector<std::string>& args,
                 const std::optional<fs::path>& cwd = std::nullopt);

/// The same with a deadline of `timeout_seconds` (0 = none, as above): a tool still running then
/// is killed together with every process of its process group and reaped; the result says
/// `timed_out` and holds what it printed until then.
ToolRun run_tool(const fs::path& program, const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                 uint32_t timeout_seconds);

/// The note for a started tool that did not end on its own: "{tool} timed out after {N} s
/// (toolTimeoutSeconds) — killed", or "{tool} killed by signal {N} ({NAME})". Nothing for a tool
/// that exited. Both count as infrastructure failures.
std::optional<std::string> tool_failure_note(std::string_view tool, const ToolRun& run);

/// The head of what a tool said about itself, for a note: its standard error, or its standard
/// output when that is empty, white space collapsed to single spaces, trimmed and cut to
/// `max_chars` characters ("…" marks a cut). Empty when it said nothing.
std::string tool_output_head(const ToolRun& run, size_t max_chars = 300);

/// Runs a tool whose standard output is one JSON value (trailing white space allowed) and parses
/// it; the exit code is not looked at. The error is the single note "{name} failed: {error}" when
/// the tool cannot start, or "{name} JSON parse error: {reader's text}" when the output is not JSON.
util::Result<nlohmann::json> run_json_tool(std::string_view name, const fs::path& program,
                                           const std::vector<std::string>& args, const fs::path& cwd);

/// The same under a deadline (`run_tool` with `timeout_seconds`). A tool ended by its deadline or
/// by a signal gives the note of `tool_failure_note`; a parse-error note ends with " — tool said: "
/// and the head of the tool's own output (`tool_output_head`) when there is one.
util::Result<nlohmann::json> run_json_tool(std::string_view name, const fs::path& program,
                                           const std::vector<std::string>& args, const fs::path& cwd,
                                           uint32_t timeout_seconds);

/// Parses a tool's output as one JSON value (white space around it allowed); the error is the JSON
/// reader's text.
util::Result<nlohmann::json> parse_tool_json(std::string_view text);

/// The directory "cache" in the configuration directory, created with its parents; a ".gitignore"
/// of "*" is written into it when it has none. Either failure is an error.
util::Result<fs::path> cache_dir(const config::ProjectConfig& config);

/// The current UTC time stamp, "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string now_timestamp();

// ---- option readers: a setting is read only when the options are an object, by exact key, and only
// when the value has the expected type; anything else means the caller's default.

/// The member `key` of `options` when `options` is an object holding it; nullptr otherwise.
const nlohmann::json* option_member(const CheckerOptions& options, std::string_view key);
std::optional<std::string> option_string(const CheckerOptions& options, std::string_view key);
std::optional<bool> option_bool(const CheckerOptions& options, std::string_view key);

/// A JSON "integer" of the checker reports and options: a non-negative integer, of which the low
/// 32 bits count. Nothing for any other value (negative, fractional, other types).
std::optional<uint32_t> json_u32(const nlohmann::json& value);
/// The member `key` of `object` read with `json_u32`; nothing when `object` is not an object.
std::optional<uint32_t> member_u32(const nlohmann::json& object, std::string_view key);
/// The member `key` of `object` when it is a string; nothing otherwise.
std::optional<std::string> member_string(const nlohmann::json& object, std::string_view key);

// ---- finding helpers

/// Reads source lines for findings: line N (from 1) of repository-relative `file`, without its
/// terminator; empty when the file cannot be read as UTF-8 text, N is 0 or N is past the end.
/// Files are read once per reader.
class LineReader {
 public:
  explicit LineReader(fs::path repo_root) : root_(std::move(repo_root)) {}
  std::string line_text(const std::string& file, uint32_t line);

 private:
  fs::path root_;
  std::map<std::string, std::optional<std::vector<std::string>>> files_;
};

/// Line N of `text` as `str::lines` numbers them: split at "\n", one trailing "\r" dropped.
std::vector<std::string> split_lines(std::string_view text);

/// Every backslash replaced by "/".
std::string forward_slashes(std::string_view text);

/// Reads an unsigned 32-bit decimal (a leading "+" allowed); 1 when it does not fit or parse.
uint32_t parse_line_number(std::string_view digits);

}  // namespace murkwall::checkers
