// The commit hook replays a command's index changes on a scratch copy of the index; everything the
// gate then runs must read that copy exactly as git would read the index itself: the copy keeps
// the timestamps git compares, and the checkers (which run git themselves) see the copy too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

struct HookRun {
  int status = -1;
  std::string err;
};

/// A repository gated by `config`, holding `files`, and the commit hook run in it.
class ReplayedIndex {
 public:
  ReplayedIndex(const std::string& config, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(repo_);
    fs::create_directories(home_);
    murkwall::testing::commit_project(repo_, config, files);
  }

  const fs::path& repo() const { return repo_; }
  const TempDir& tmp() const { return tmp_; }

  HookRun hook(const std::string& command) const {
    murkwall::util::ProcessSpec spec;
    spec.argv = {(murkwall::testing::kEngineRoot / "hooks" / "commit-hook.sh").string()};
    spec.cwd = repo_;
    spec.stdin_data = nlohmann::json{{"session_id", "s-1"}, {"cwd", repo_.string()}, {"hook_event_name", "PreToolUse"},
                                     {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}
                          .dump();
    spec.env_set = {{"HOME", home_.string()}};
    spec.env_unset = {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT", "CLAUDE_PROJECT_DIR", "GIT_INDEX_FILE", "GIT_DIR"};
    const auto r = murkwall::util::run_process(spec);
    if (!r) return HookRun{-1, r.error()};
    return HookRun{r->exit_code, r->err};
  }

 private:
  TempDir tmp_;
  fs::path repo_ = tmp_.path() / "repo";
  fs::path home_ = tmp_.path() / "home";
};

}  // namespace

// A tracked file rewritten with the same size and the same timestamps as its index entry, in the
// instant the index was written (ctime not trusted, as on file systems where it moves on its own):
// git reads it as changed only by comparing content, and so must the replay of `git add -A`.
TEST(AgentReplayedIndex, SeesAFileChangedInTheInstantTheIndexWasWritten) {
  ReplayedIndex project("roots = [\"src\"]\nexts = [\".ts\"]\nbaseline = [\"no-stubs\"]\n",
                        {{"src/a.ts", kCleanSameSize}});
  const fs::path& repo = project.repo();
  git(repo, {"config", "core.trustctime", "false"});
  const fs::path file = repo / "src/a.ts";
  // The entry records a time well before the index is written, so git keeps it as it is.
  const fs::file_time_type stamped = fs::last_write_time(file) - std::chrono::seconds(100);
  fs::last_write_time(file, stamped);
  git(repo, {"update-index", "-q", "--refresh"});
  ASSERT_EQ(kViolation.size(), kCleanSameSize.size());
  project.tmp().write("repo/src/a.ts", kViolation);
  fs::last_write_time(file, stamped);
  fs::last_write_time(repo / ".git/index", stamped);

  const HookRun r = project.hook("git add -A && git commit -m x");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("src/a.ts:1"), std::string::npos) << r.err;
}

// tsc, run by the pinned TypeScript, checks what the replayed index holds, not the index as it was
// when the hook ran: a type error the command stages blocks, one the command unstages does not.
TEST(AgentReplayedIndex, CheckersSeeTheReplayedIndex) {
  const fs::path tsc = fs::path(MURKWALL_SOURCE_DIR) / "tests/e2e/tools/node_modules/.bin/tsc";
  if (!fs::exists(tsc)) GTEST_SKIP() << "the pinned tools are not installed (scripts/install-test-tools.sh)";
  const std::string fine = "export const n: number = 1;\n";
  const std::string wrong = "export const n: number = \"one\";\n";
  ReplayedIndex project("roots = [\"src\"]\nexts = [\".ts\"]\nbaseline = []\n\n[checkers.tsc]\n",
                        {{"src/n.ts", fine},
                         {".gitignore", "node_modules/\n.murkwall/cache/\n"},
                         {"tsconfig.json", R"({"compilerOptions": {"strict": true, "types": []}, "include": ["src"]})"}});
  const fs::path& repo = project.repo();
  fs::create_directories(repo / "node_modules/.bin");
  fs::create_symlink(fs::canonical(tsc), repo / "node_modules/.bin/tsc");

  project.tmp().write("repo/src/n.ts", wrong);  // left unstaged
  const HookRun staged_by_command = project.hook("git add -A && git commit -m x");
  EXPECT_EQ(staged_by_command.status, 2) << staged_by_command.err;
  EXPECT_NE(staged_by_command.err.find("src/n.ts:1"), std::string::npos) << staged_by_command.err;

  git(repo, {"add", "src/n.ts"});
  const HookRun unstaged_by_command = project.hook("git restore --staged src/n.ts && git commit -m x");
  EXPECT_EQ(unstaged_by_command.status, 0) << unstaged_by_command.err;
  EXPECT_EQ(project.hook("git commit -m x").status, 2);
}
