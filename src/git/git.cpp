#include "git/git.hpp"

#include "util/process.hpp"
#include "util/strings.hpp"

namespace murkwall::git {

GitOutput run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  GitOutput result;
  auto run = util::run_process(argv, cwd);
  if (!run) return result;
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
