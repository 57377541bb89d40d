#include "util/tool.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include <fmt/format.h>

#include "util/strings.hpp"

namespace murkwall::util {

namespace fs = std::filesystem;
using nlohmann::json;

Result<ProcessOutput> run_tool(const fs::path& program, const std::vector<std::string>& args,
                               const std::optional<fs::path>& cwd, uint32_t timeout_seconds,
                               uint64_t max_output_bytes) {
  ProcessSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program.string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd;
  if (timeout_seconds > 0) spec.timeout = std::chrono::seconds(timeout_seconds);
  if (max_output_bytes > 0) spec.max_output_bytes = static_cast<size_t>(max_output_bytes);
  return run_process(spec);
}

std::optional<fs::path> local_tool(const fs::path& repo_root, std::string_view name) {
  const fs::path candidate = repo_root / "node_modules" / ".bin" / std::string(name);
  // "Exists" means its metadata can be read: a dangling link is no tool.
  std::error_code ec;
  if (!fs::exists(fs::status(candidate, ec))) return std::nullopt;
  return candidate;
}

std::string spawn_error_text(std::string_view error) {
  return error.empty() ? std::string("spawn failed") : std::string(error);
}

std::optional<std::string> tool_failure_note(std::string_view tool, const ProcessOutput& run, uint32_t timeout_seconds,
                                             uint64_t max_output_bytes) {
  if (run.output_overflow) {
    return fmt::format("{} printed more than {} bytes (maxToolOutputBytes) \u2014 killed", tool, max_output_bytes);
  }
  if (run.timed_out) {
    return fmt::format("{} timed out after {} s (toolTimeoutSeconds) — killed", tool, timeout_seconds);
  }
  if (run.signal) return fmt::format("{} killed by signal {} ({})", tool, *run.signal, signal_name(*run.signal));
  return std::nullopt;
}

std::string tool_output_head(const ProcessOutput& run, size_t max_chars) {
  const std::string err = utf8_lossy(run.err);
  const std::string said = trim(err).empty() ? utf8_lossy(run.out) : err;
  const std::string_view source = said;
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
  // What is left of the terminal's control set (a bare ESC, BEL, NUL) is shown, not obeyed.
  flat = escape_controls(flat);
  std::string head = cut_chars(flat, max_chars);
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

Result<json> parse_tool_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return make_error(reader_error_text(e.what()));
  }
}

}  // namespace murkwall::util
