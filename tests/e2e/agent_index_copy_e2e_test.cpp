// The commit hook's scratch copy of the index must look to git exactly as the index itself does:
// a file changed in the same instant the index was written is only caught by git comparing its
// content, which it does when the file is no older than the index file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/e2e_project.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

using murkwall::testing::git;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kViolation = "export const a = 1; // placeholder for now\n";
const std::string kCleanSameSize = "export const a = 1; // the first draft now\n";

int run_commit_hook(const fs::path& repo, const fs::path& home, const std::string& command, std::string& err) {
  murkwall::util::ProcessSpec spec;
  spec.argv = {(murkwall::testing::kEngineRoot / "hooks" / "commit-hook.sh").string()};
  spec.cwd = repo;
  spec.stdin_data = nlohmann::json{{"session_id", "s-1"}, {"cwd", repo.string()}, {"hook_event_name", "PreToolUse"},
                                   {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}
                        .dump();
  spec.env_set = {{"HOME", home.string()}};
  spec.env_unset = {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT", "CLAUDE_PROJECT_DIR", "GIT_INDEX_FILE", "GIT_DIR"};
  const auto r = murkwall::util::run_process(spec);
  if (!r) {
    err = r.error();
    return -1;
  }
  err = r->err;
  return r->exit_code;
}

}  // namespace

// A tracked file rewritten with the same size and the same timestamps as its index entry, in the
// instant the index was written (ctime not trusted, as on file systems where it moves on its own):
// git reads it as changed only by content, and so must the replay of `git add -A`.
TEST(AgentIndexCopy, ReplaySeesAFileChangedInTheInstantTheIndexWasWritten) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "repo";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(repo);
  fs::create_directories(home);
  murkwall::testing::commit_project(repo, "roots = [\"src\"]\nexts = [\".ts\"]\nbaseline = [\"no-stubs\"]\n",
                                    {{"src/a.ts", kCleanSameSize}});
  git(repo, {"config", "core.trustctime", "false"});
  const fs::path file = repo / "src/a.ts";
  const fs::path index = repo / ".git/index";
  // The entry records a time well before the index is written, so git keeps it as it is.
  const fs::file_time_type stamped = fs::last_write_time(file) - std::chrono::seconds(100);
  fs::last_write_time(file, stamped);
  git(repo, {"update-index", "-q", "--refresh"});
  ASSERT_EQ(kViolation.size(), kCleanSameSize.size());
  tmp.write("repo/src/a.ts", kViolation);
  fs::last_write_time(file, stamped);
  fs::last_write_time(index, stamped);

  std::string err;
  EXPECT_EQ(run_commit_hook(repo, home, "git add -A && git commit -m x", err), 2) << err;
  EXPECT_NE(err.find("src/a.ts:1"), std::string::npos) << err;
}
