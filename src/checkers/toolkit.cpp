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

bool is_infra_failure_note(std::string_view note) {
  for (const std::string_view marker : kInfraMarkers) {
    if (note.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<fs::path> local_tool(const fs::path& repo_root, std::string_view name) {
  const fs::path candidate = repo_root / "node_modules" / ".bin" / std::string(name);
  // "Exists" means its metadata can be read: a dangling link is no tool.
  std::error_code ec;
  if (!fs::exists(fs::status(candidate, ec))) return std::nullopt;
  return candidate;
}

ToolRun run_tool(const fs::path& program, const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
  return run_tool(program, args, cwd, 0);
}

ToolRun run_tool(const fs::path& program, const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                 uint32_t timeout_seconds) {
  util::ProcessSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program.string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd;
  if (timeout_seconds > 0) spec.timeout = std::chrono::seconds(timeout_seconds);
  ToolRun run;
  run.timeout_seconds = timeout_seconds;
  auto done = util::run_process(spec);
  if (!done) {
    run.error = done.error();
    return run;
  }
  run.started = true;
  run.stdout_text = util::utf8_lossy(done->out);
  run.stderr_text = util::utf8_lossy(done->err);
  if (done->timed_out) {
    run.timed_out = true;
  } else if (done->signal) {
    run.signal = done->signal;
  } else {
    run.exit_code = done->exit_code;
  }
  return run;
}

std::optional<std::string> tool_failure_note(std::string_view tool, const ToolRun& run) {
  if (!run.started) return std::nullopt;
  if (run.timed_out) {
    return fmt::format("{} timed out after {} s (toolTimeoutSeconds) — killed", tool, run.timeout_seconds);
  }
  if (run.signal) return fmt::format("{} killed by signal {} ({})", tool, *run.signal, util::signal_name(*run.signal));
  return std::nullopt;
}

std::string tool_output_head(const ToolRun& run, size_t max_chars) {
  const std::string& source = util::trim(run.stderr_text).empty() ? run.stdout_text : run.stderr_text;
  // One line for the note: every run of white space (line breaks included) becomes one space, and
  // terminal colour sequences go (tools colour their errors under CI=true or FORCE_COLOR even when
  // writing to a pipe).
  std::string flat;
  bool space = false;
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\x1b' && i + 1 < source.size() && source[i + 1] == '[') {
      i += 2;
      while (i < source.size() && !(source[i] >= '@' && source[i] <= '~')) ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = !flat.empty();
      continue;
    }
    if (space) flat += ' ';
    space = false;
    flat += c;
  }
  std::string head = finding::cut_chars(flat, max_chars);
  if (head.size() < flat.size()) head += "…";
  return head;
}

namespace {

// The library says "[json.exception.parse_error.101] parse error at line 1, column 1: detail";
// notes read better as "detail at line 1, column 1".
std::string reader_error_text(std::string_view what) {
  if (const size_t bracket = what.find("] "); what.starts_with("[json.exception.") && bracket != what.npos) {
    what.remove_prefix(bracket + 2);
  }
  constexpr std::string_view lead = "parse error at line ";
  const size_t colon = what.find(": ");
  if (!what.starts_with(lead) || colon == what.npos) return std::string(what);
  return std::string(what.substr(colon + 2)) + " at line " + std::string(what.substr(lead.size(), colon - lead.size()));
}

}  // namespace

util::Result<json> parse_tool_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return util::make_error(reader_error_text(e.what()));
  }
}

util::Result<json> run_json_tool(std::string_view name, const fs::path& program, const std::vector<std::string>& args,
                                 const fs::path& cwd) {
  return run_json_tool(name, program, args, cwd, 0);
}

util::Result<json> run_json_tool(std::string_view name, const fs::path& program, const std::vector<std::string>& args,
                                 const fs::path& cwd, uint32_t timeout_seconds) {
  const ToolRun run = run_tool(program, args, cwd, timeout_seconds);
  if (!run.started) {
    const std::string error = run.error && !run.error->empty() ? *run.error : "spawn failed";
    return util::make_error(std::string(name) + " failed: " + error);
  }
  // A tool that did not finish printed half a report at best: its end is the failure to show.
  if (auto ended = tool_failure_note(name, run)) return util::make_error(std::move(*ended));
  auto value = parse_tool_json(run.stdout_text);
  if (!value) {
    // The reader's complaint alone ("… 'M'") hides why: the tool's own words usually say it.
    std::string note = std::string(name) + " JSON parse error: " + value.error();
    if (const std::string said = tool_output_head(run); !said.empty()) note += " — tool said: " + said;
    return util::make_error(std::move(note));
  }
  return value;
}

util::Result<fs::path> cache_dir(const config::ProjectConfig& config) {
  const fs::path dir = config.config_dir / "cache";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return util::make_error(ec.message());
  if (!util::is_dir(dir)) return util::make_error(util::errno_text(ENOTDIR));
  const fs::path ignore = dir / ".gitignore";
  if (!fs::exists(fs::symlink_status(ignore, ec))) {
    // Nothing there yet: keep everything in the cache out of the repository.
    if (auto written = util::write_file_atomic(ignore, "*\n"); !written) return util::make_error(written.error());
  }
  return dir;
}

std::string now_timestamp() { return util::now_timestamp(); }

const json* option_member(const CheckerOptions& options, std::string_view key) {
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
  if (value.is_number_unsigned()) return static_cast<uint32_t>(value.get<uint64_t>() & 0xffffffffu);
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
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
    if (auto text = util::read_file(util::join_path(root_, file)); text && util::is_valid_utf8(*text)) {
      lines = split_lines(*text);
    }
    it = files_.emplace(file, std::move(lines)).first;
  }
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
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 1;
  return value;
}

}  // namespace murkwall::checkers
