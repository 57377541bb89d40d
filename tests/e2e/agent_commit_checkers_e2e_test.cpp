// An agent's commit command is gated on a scratch copy of the index with the command's own
// `git add` applied: the checkers (the real, pinned tsc) and their result cache must judge that
// copy, not the repository's index as it was before the command ran.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e_project.hpp"
#include "support/typed_project.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using murkwall::testing::git;
using murkwall::testing::kMistypedModule;
using murkwall::testing::kStrictTsconfig;
using murkwall::testing::kToolBin;
using murkwall::testing::kTypedModule;
using murkwall::testing::kEngineRoot;
using murkwall::testing::strip_ansi;
using murkwall::testing::TempDir;

namespace {

struct Case {
  std::string name;
  std::function<void(const TempDir&)> edit;  // changes to the working tree (nothing staged)
  std::string command;
  int status;  // 2: the hook blocks the command
};

int run_commit_hook(const fs::path& repo, const fs::path& home, const std::string& command, std::string& err) {
  murkwall::util::ProcessSpec spec;
  spec.argv = {(kEngineRoot / "hooks/commit-hook.sh").string()};
  spec.cwd = repo;
  spec.stdin_data = nlohmann::json{{"session_id", "s"},
                                   {"cwd", repo.string()},
                                   {"hook_event_name", "PreToolUse"},
                                   {"tool_name", "Bash"},
                                   {"tool_input", {{"command", command}}}}
                        .dump();
  spec.env_set = {{"HOME", home.string()}};
  spec.env_unset = {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT", "CLAUDE_PROJECT_DIR", "GIT_INDEX_FILE", "NO_COLOR"};
  auto r = murkwall::util::run_process(spec);
  if (!r) {
    err = r.error();
    return -1;
  }
  err = strip_ansi(r->err);
  return r->exit_code;
}

}  // namespace

TEST(AgentCommitCheckers, TscJudgesWhatTheCommandWillCommit) {
  ASSERT_TRUE(fs::exists(kToolBin / "tsc")) << "run scripts/install-test-tools.sh";
  const std::vector<Case> cases = {
      {"unstaged type error, added by the command", [](const TempDir& t) { t.write("repo/src/a.ts", kMistypedModule); },
       "git add -A && git commit -m x", 2},
      {"new file with a type error, added by path", [](const TempDir& t) { t.write("repo/src/b.ts", "export const s: string = 5;\n"); },
       "git add src/b.ts; git commit -m x", 2},
      {"the same tree again: blocked again, not served a clean result",
       [](const TempDir& t) { t.write("repo/src/a.ts", kMistypedModule); }, "git add -A && git commit -m x", 2},
      {"type error left out of the commit", [](const TempDir& t) {
         t.write("repo/src/a.ts", kMistypedModule);
         t.write("repo/src/c.ts", "export const c = 3;\n");
       },
       "git add src/c.ts && git commit -m x", 0},
  };
  TempDir tmp;
  const fs::path repo = tmp.path() / "repo";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  fs::create_directories(repo / "node_modules/.bin");
  fs::create_symlink(fs::canonical(kToolBin / "tsc"), repo / "node_modules/.bin/tsc");
  murkwall::testing::commit_project(repo, "roots = [\"src\"]\nexts = [\".ts\"]\n[checkers.tsc]\n",
                                    {{"tsconfig.json", kStrictTsconfig}, {"src/a.ts", kTypedModule}, {".gitignore", "node_modules/\n.murkwall/cache/\n"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    git(repo, {"checkout", "-q", "--", "."});
    git(repo, {"clean", "-qfd", "src"});
    c.edit(tmp);
    const std::string index_before = git(repo, {"ls-files", "-s"});
    std::string err;
    EXPECT_EQ(run_commit_hook(repo, home, c.command, err), c.status) << err;
    if (c.status == 2) {
      EXPECT_NE(err.find("TS2322"), std::string::npos) << err;
    }
    // The repository's own index is left as it was: the command has not run yet.
    EXPECT_EQ(git(repo, {"ls-files", "-s"}), index_before);
  }
}
