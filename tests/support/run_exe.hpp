#pragma once
// Runs the built murkwall executable the way a hook or a person would.
#include <filesystem>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace murkwall::testing {

struct ExeRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `exe args...` in `cwd` with extra environment variables; aborts when it cannot start.
inline ExeRun run_exe(const std::string& exe, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env = {},
                      const std::vector<std::string>& unset = {}) {
  util::ProcessSpec spec;
  spec.argv.push_back(exe);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd;
  spec.env_set = env;
  spec.env_unset = unset;
  auto r = util::run_process(spec);
  if (!r) std::abort();
  return ExeRun{r->exit_code, r->out, r->err};
}

}  // namespace murkwall::testing
