#include "git/git.hpp"

#include <cstdlib>
#include <string>

#include "util/process.hpp"
#include "util/strings.hpp"

namespace murkwall::git {

namespace {

// core.quotePath=false through GIT_CONFIG_COUNT/KEY/VALUE, after any settings the caller's
// environment already passes that way.
std::vector<std::pair<std::string, std::string>> unquoted_paths_env() {
  unsigned long count = 0;
  if (const char* existing = std::getenv("GIT_CONFIG_COUNT")) {
    char* end = nullptr;
    count = std::strtoul(existing, &end, 10);
    if (end == existing || *end != '\0') count = 0;
  }
  const std::string index = std::to_string(count);
  return {{"GIT_CONFIG_COUNT", std::to_string(count + 1)},
          {"GIT_CONFIG_KEY_" + index, "core.quotePath"},
          {"GIT_CONFIG_VALUE_" + index, "false"}};
}

}  // namespace

GitOutput run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  util::ProcessSpec spec;
  spec.argv.emplace_back("git");
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd;
  spec.env_set = unquoted_paths_env();
  GitOutput result;
  auto run = util::run_process(spec);
  if (!run) {
    result.start_error = run.error();
    return result;
  }
  result.exit_code = run->exit_code;
  result.ok = run->success();
  result.raw_out = std::move(run->out);
  result.out = util::utf8_lossy(result.raw_out);
  return result;
}

std::optional<std::string> show_toplevel(const std::filesystem::path& dir) {
  const GitOutput r = run_git({"rev-parse", "--show-toplevel"}, dir);
  // Invalid UTF-8 counts as failure here: the root must be exact.
  if (!r.ok || !util::is_valid_utf8(r.raw_out)) return std::nullopt;
  return std::string(util::trim(r.raw_out));
}

}  // namespace murkwall::git
