#pragma once
// The small toolkit every checker uses: running a tool that prints JSON, the cache directory,
// option readers, and the finding helpers (line text). Starting tools and reading their ends is
// util/tool.hpp's.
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
#include "util/tool.hpp"

namespace murkwall::checkers {

namespace fs = std::filesystem;

/// Runs a tool whose standard output is one JSON value (trailing white space allowed) and parses
/// it; the exit code is not looked at. The error is the single note "{name} failed: {error}" when
/// the tool cannot start, or "{name} JSON parse error: {reader's text}" when the output is not JSON.
util::Result<nlohmann::json> run_json_tool(std::string_view name, const fs::path& program,
                                           const std::vector<std::string>& args, const fs::path& cwd);

/// The same under a deadline of `timeout_seconds` (0 = none). A tool ended by its deadline or by a
/// signal gives the note of `util::tool_failure_note`; a parse-error note ends with " — tool said: "
/// and the head of the tool's own output (`util::tool_output_head`) when there is one.
util::Result<nlohmann::json> run_json_tool(std::string_view name, const fs::path& program,
                                           const std::vector<std::string>& args, const fs::path& cwd,
                                           uint32_t timeout_seconds);

/// Runs a checker's tool as every checker does: in the repository root, under the configuration's
/// `toolTimeoutSeconds` and `maxToolOutputBytes`.
util::Result<util::ProcessOutput> run_checker_tool(const config::ProjectConfig& config, const fs::path& program,
                                                   const std::vector<std::string>& args);
/// The same in `cwd` (the tree the checker was given, `run_root`).
util::Result<util::ProcessOutput> run_checker_tool(const config::ProjectConfig& config, const fs::path& program,
                                                   const std::vector<std::string>& args, const fs::path& cwd);

/// The note of a tool run that did not end on its own (`util::tool_failure_note` under the
/// configuration's limits); nothing for a tool that exited.
std::optional<std::string> checker_tool_ended_note(const config::ProjectConfig& config, std::string_view name,
                                                   const util::ProcessOutput& run);

/// A tool that exits non-zero and yields no finding has not checked anything: the note
/// "{name} failed: exit status {N} with no finding — tool said: {head}" ("— it printed nothing"
/// when it said nothing). Nothing when it exited 0, when it found something, or when it did not
/// exit on its own (that has its own note).
std::optional<std::string> silent_exit_note(std::string_view name, const util::ProcessOutput& run, size_t findings);

/// How a tool that printed a report ended: its exit status and the head of what it said (its
/// streams themselves are not kept).
struct ToolExit {
  int exit_code = 0;
  std::string said;  ///< `util::tool_output_head` of the run
};

/// `run_json_tool` with the configuration's limits (`run_checker_tool`); `exit` receives how the
/// tool ended, for `silent_exit_note`.
util::Result<nlohmann::json> run_json_report(std::string_view name, const config::ProjectConfig& config,
                                             const fs::path& program, const std::vector<std::string>& args,
                                             ToolExit& exit);
/// The same in `cwd` (the tree the checker was given, `run_root`).
util::Result<nlohmann::json> run_json_report(std::string_view name, const config::ProjectConfig& config,
                                             const fs::path& program, const std::vector<std::string>& args,
                                             ToolExit& exit, const fs::path& cwd);

/// `silent_exit_note` for a tool that printed a report.
std::optional<std::string> silent_exit_note(std::string_view name, const ToolExit& exit, size_t findings);

/// The directory "cache" in the configuration directory, created with its parents; a ".gitignore"
/// of "*" is written into it when it has none. Either failure is an error, and so is a cache
/// directory (or a directory on the way to it, below the configuration directory) that is a
/// symbolic link: the cache must not write outside the project.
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
