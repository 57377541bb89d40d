/*
 * Runs external checker tools and turns what they print into either a parsed JSON report or a
 * one-line failure note. Each runner starts the tool, then turns a spawn error into "{name}
 * failed: …", a run that did not end on its own into the note from `util::tool_failure_note`, and
 * only after both checks parses standard output. `run_json_report` also records the exit status
 * and output head in a `ToolExit`, so the caller can count its findings first and then pass both
 * to `silent_exit_note`. The rest are shared helpers: the cache directory, typed readers for
 * checker options, and per-file line lookup for findings.
 */
#include "checkers/toolkit.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>

#include <fmt/format.h>
#include <system_error>

#include "finding/snippet.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"
#include "util/time.hpp"

namespace murkwall::checkers {

using nlohmann::json;

util::Result<json> run_json_tool(std::string_view name, const fs::path& program, const std::vector<std::string>& args,
                                 const fs::path& cwd) {
  // Zero means no deadline, so this overload never reports a timeout.
  return run_json_tool(name, program, args, cwd, 0);
}

namespace {

// The report of a finished run: parsed JSON, or the note of why there is none.
util::Result<json> parse_report(std::string_view name, const util::ProcessOutput& run) {
  // The output is made valid UTF-8 first, so invalid bytes cannot make the parse itself fail.
  auto value = util::parse_tool_json(util::utf8_lossy(run.out));
  if (!value) {
    // The reader's complaint alone ("… 'M'") hides why: the tool's own words usually say it.
    std::string note = std::string(name) + " JSON parse error: " + value.error();
    // The head of the tool's own output is appended only when there is some, so a silent tool
    // gives the bare parser message.
    if (const std::string said = util::tool_output_head(run); !said.empty()) note += " — tool said: " + said;
    return util::make_error(std::move(note));
  }
  return value;
}

}  // namespace

util::Result<json> run_json_tool(std::string_view name, const fs::path& program, const std::vector<std::string>& args,
                                 const fs::path& cwd, uint32_t timeout_seconds) {
  const auto run = util::run_tool(program, args, cwd, timeout_seconds);
  // A spawn error means nothing ran, so there is no output worth parsing.
  if (!run) return util::make_error(fmt::format("{} failed: {}", name, util::spawn_error_text(run.error())));
  // A tool that did not finish printed half a report at best: its end is the failure to show.
  if (auto ended = util::tool_failure_note(name, *run, timeout_seconds)) return util::make_error(std::move(*ended));
  // The exit code is not checked, because a tool that reports problems often exits non-zero while
  // still printing a valid report.
  return parse_report(name, *run);
}

util::Result<util::ProcessOutput> run_checker_tool(const config::ProjectConfig& config, const fs::path& program,
                                                   const std::vector<std::string>& args) {
  return run_checker_tool(config, program, args, config.repo_root);
}

util::Result<util::ProcessOutput> run_checker_tool(const config::ProjectConfig& config, const fs::path& program,
                                                   const std::vector<std::string>& args, const fs::path& cwd) {
  // Unlike `run_json_tool`, this also passes the output byte cap, so an overflowing run can be
  // told apart from a finished one.
  return util::run_tool(program, args, cwd, config.tool_timeout_seconds, config.max_tool_output_bytes);
}

std::optional<std::string> checker_tool_ended_note(const config::ProjectConfig& config, std::string_view name,
                                                   const util::ProcessOutput& run) {
  // The note must use the same limits as `run_checker_tool`, or an overflow or timeout could be
  // misdescribed.
  return util::tool_failure_note(name, run, config.tool_timeout_seconds, config.max_tool_output_bytes);
}

std::optional<std::string> silent_exit_note(std::string_view name, const util::ProcessOutput& run, size_t findings) {
  // These runs already get a note from `checker_tool_ended_note`, so returning nothing here keeps
  // one cause from being reported twice.
  if (run.signal || run.timed_out || run.output_overflow) return std::nullopt;
  return silent_exit_note(name, ToolExit{run.exit_code, util::tool_output_head(run)}, findings);
}

util::Result<json> run_json_report(std::string_view name, const config::ProjectConfig& config, const fs::path& program,
                                   const std::vector<std::string>& args, ToolExit& exit) {
  return run_json_report(name, config, program, args, exit, config.repo_root);
}

util::Result<json> run_json_report(std::string_view name, const config::ProjectConfig& config, const fs::path& program,
                                   const std::vector<std::string>& args, ToolExit& exit, const fs::path& cwd) {
  const auto run = run_checker_tool(config, program, args, cwd);
  if (!run) return util::make_error(fmt::format("{} failed: {}", name, util::spawn_error_text(run.error())));
  if (auto ended = checker_tool_ended_note(config, name, *run)) return util::make_error(std::move(*ended));
  // `exit` is written only on this path; on any error return it keeps whatever value the caller
  // gave it.
  exit = ToolExit{run->exit_code, util::tool_output_head(*run)};
  return parse_report(name, *run);
}

std::optional<std::string> silent_exit_note(std::string_view name, const ToolExit& exit, size_t findings) {
  // For example, exit 1 with 3 findings gives nothing, while exit 1 with 0 findings gives a note.
  if (exit.exit_code == 0 || findings > 0) return std::nullopt;
  return fmt::format("{} failed: exit status {} with no finding \u2014 {}", name, exit.exit_code,
                     exit.said.empty() ? std::string("it printed nothing") : "tool said: " + exit.said);
}

util::Result<fs::path> cache_dir(const config::ProjectConfig& config) {
  const fs::path dir = config.config_dir / "cache";
  // A cache that is a link (committed so, or planted) would have the health file, its lock and the
  // build-info files written wherever it points.
  MURKWALL_TRY(util::check_state_path(config.config_dir, dir / ".gitignore"));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return util::make_error(ec.message());
  // This catches a path that exists but is not a directory, which `create_directories` may accept
  // without an error code.
  if (!util::is_dir(dir)) return util::make_error(util::errno_text(ENOTDIR));
  const fs::path ignore = dir / ".gitignore";
  // `symlink_status` is used so that a `.gitignore` which is a link, even a dangling one, counts
  // as present and is never written through.
  if (!fs::exists(fs::symlink_status(ignore, ec))) {
    // Nothing there yet: keep everything in the cache out of the repository.
    MURKWALL_TRY(util::write_file_atomic(ignore, "*\n"));
  }
  return dir;
}

std::string now_timestamp() { return util::now_timestamp(); }

const json* option_member(const CheckerOptions& options, std::string_view key) {
  // A non-object value, such as an array or a string, yields nullptr rather than a throw from
  // `find`.
  if (!options.is_object()) return nullptr;
  const auto it = options.find(key);
  return it == options.end() ? nullptr : &*it;
}

std::optional<std::string> option_string(const CheckerOptions& options, std::string_view key) {
  const json* value = option_member(options, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> option_bool(const CheckerOptions& options, std::string_view key) {
  const json* value = option_member(options, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<uint32_t> json_u32(const json& value) {
  // Only the low 32 bits are kept: 4294967297 (2^32 + 1) becomes 1.
  if (value.is_number_unsigned()) return static_cast<uint32_t>(value.get<uint64_t>() & 0xffffffffu);
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    // A negative value such as -1 falls through to nothing instead of wrapping to a large number.
    if (v >= 0) return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xffffffffu);
  }
  return std::nullopt;
}

std::optional<uint32_t> member_u32(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_u32(*it);
}

std::optional<std::string> member_string(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // For "a\r\nb" the first line ends at the "\n", `next` is 3 and "a" loses its "\r"; the last
    // line has no "\n", so `next` is the text length. A trailing "\n" therefore adds no empty
    // line, and empty text gives no lines.
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    pos = next;
  }
  return lines;
}

std::string LineReader::line_text(const std::string& file, uint32_t line) {
  auto it = files_.find(file);
  if (it == files_.end()) {
    std::optional<std::vector<std::string>> lines;
    // An unreadable file or one that is not valid UTF-8 is stored as nullopt, so later lookups
    // skip rereading it and return empty.
    if (auto text = util::read_file(util::join_path(root_, file)); text && util::is_valid_utf8(*text)) {
      lines = split_lines(*text);
    }
    it = files_.emplace(file, std::move(lines)).first;
  }
  // Line numbers start at 1, so 0 and any number past the last line give an empty string.
  if (!it->second || line == 0 || line > it->second->size()) return {};
  return (*it->second)[line - 1];
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

uint32_t parse_line_number(std::string_view digits) {
  // The plus sign is stripped first because `from_chars` does not accept a leading "+".
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Any failure yields 1: "+12" gives 12, while "", "+", "12a" and "4294967296" (one past the
  // range) all give 1. A literal "0" is returned as 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 1;
  return value;
}

}  // namespace murkwall::checkers
