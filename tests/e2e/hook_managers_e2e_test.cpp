// The gate under the hook managers TypeScript projects use: plain git hooks, husky 9, lefthook
// 2.2.1, simple-git-hooks 2.14.0 (all from tests/e2e/tools) and the pre-commit framework (Debian's
// `pre-commit`), each installed and run for real. For every one: `install-hooks` puts the gate
// where the manager keeps commands, a second install changes nothing, the manager's own reinstall
// keeps it, a violating commit is blocked, a clean one passes, a failing command of the user's
// still blocks, and a merge of a branch whose commit skipped the hook is gated.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

using murkwall::testing::ExeRun;
using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;
namespace util = murkwall::util;

namespace {

using murkwall::testing::kExe;
const fs::path kSource = MURKWALL_SOURCE_DIR;
const fs::path kToolBin = kSource / "tests/e2e/tools/node_modules/.bin";
const std::string kClean = "export const one = 1;\n";
const std::string kStub = "export const two = 2; // TODO: implement\n";
const std::string kEm = "\xE2\x80\x94";

/// A project with `.murkwall/config.toml`, one clean commit, and the engine on PATH (beside the
/// hook managers) the way a user has it; HOME is its own so nothing leaves the test.
struct Project {
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path dir = tmp.path() / "repo";

  Project() {
    fs::create_directories(home);
    tmp.write("repo/.murkwall/config.toml", "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n");
    tmp.write("repo/src/ok.ts", kClean);
    tmp.write("repo/package.json", "{\n  \"name\": \"demo\",\n  \"private\": true\n}\n");
    tmp.write("repo/.gitignore", "node_modules\n.fail-marker\n");
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"add", "-A"});
    run({"git", "commit", "-q", "--no-verify", "-m", "initial"});
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    const std::string path = kToolBin.string() + ":" + fs::path(kExe).parent_path().string() + ":/usr/bin:/bin";
    return {{"PATH", path},
            {"HOME", home.string()},
            {"GIT_AUTHOR_NAME", "Test"},
            {"GIT_AUTHOR_EMAIL", "test@example.com"},
            {"GIT_COMMITTER_NAME", "Test"},
            {"GIT_COMMITTER_EMAIL", "test@example.com"},
            {"PRE_COMMIT_HOME", (home / "pre-commit-cache").string()},
            {"NO_COLOR", "1"}};
  }

  /// Runs a command in the work tree as the user would, the hook managers on PATH.
  ExeRun run(std::vector<std::string> argv) const {
    const std::string exe = argv.front();
    argv.erase(argv.begin());
    return run_exe(exe, argv, dir, env(), {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT", "GIT_DIR", "GIT_WORK_TREE", "CI"});
  }

  ExeRun install_hooks() const { return run({kExe, "install-hooks", "--config", ".murkwall/config.toml"}); }

  /// Stages `content` as src/<name> and commits it.
  ExeRun commit(const std::string& name, const std::string& content) const {
    tmp.write("repo/src/" + name, content);
    git(dir, {"add", "src/" + name});
    return run({"git", "commit", "-q", "-m", "add " + name});
  }

  /// A file's text, or "" when missing.
  std::string text(const std::string& rel) const {
    auto t = util::read_file(dir / rel);
    return t ? *t : std::string();
  }
};

/// One hook manager: how a user sets it up with a command of their own that passes while
/// `.fail-marker` is absent, and how the manager reinstalls its hooks.
struct Manager {
  const char* name;
  std::function<void(const Project&)> set_up;
  std::vector<std::string> reinstall;  ///< the manager's own install command, or empty
  std::vector<std::string> files;      ///< files install-hooks writes, relative to the work tree
};

void expect_ok(const ExeRun& r, const std::string& what) {
  ASSERT_EQ(r.status, 0) << what << "\nstdout: " << r.out << "\nstderr: " << r.err;
}

const std::vector<Manager>& managers() {
  static const std::vector<Manager> all = {
      {"git",
       [](const Project& p) {
         // An existing hook whose last command decides its status, with no `exit` of its own.
         p.tmp.write("repo/.git/hooks/pre-commit", "#!/bin/sh\necho user-hook-ran\ntest ! -f .fail-marker\n");
         fs::permissions(p.dir / ".git/hooks/pre-commit", fs::perms(0755));
       },
       {},
       {".git/hooks/pre-commit", ".git/hooks/pre-merge-commit"}},
      {"husky",
       [](const Project& p) {
         expect_ok(p.run({(kToolBin / "husky").string(), "init"}), "husky init");
         p.tmp.write("repo/.husky/pre-commit", "echo user-hook-ran\ntest ! -f .fail-marker\n");
       },
       {(kToolBin / "husky").string()},
       {".husky/pre-commit", ".husky/pre-merge-commit"}},
      {"lefthook",
       [](const Project& p) {
         p.tmp.write("repo/lefthook.yml",
                     "# the team's hooks\npre-commit:\n  parallel: true\n  commands:\n    user:\n"
                     "      run: echo user-hook-ran && test ! -f .fail-marker\n");
         expect_ok(p.run({(kToolBin / "lefthook").string(), "install"}), "lefthook install");
       },
       {(kToolBin / "lefthook").string(), "install"},
       {"lefthook.yml"}},
      {"pre-commit",
       [](const Project& p) {
         p.tmp.write("repo/.pre-commit-config.yaml",
                     "repos:\n-   repo: local\n    hooks:\n    -   id: user\n        name: user\n"
                     "        entry: sh -c 'echo user-hook-ran && test ! -f .fail-marker'\n"
                     "        language: system\n        pass_filenames: false\n        always_run: true\n");
         git(p.dir, {"add", ".pre-commit-config.yaml"});
         expect_ok(p.run({"pre-commit", "install"}), "pre-commit install");
       },
       // Installing the merge hook type too, as a user does once merges are gated, moves the
       // hook install-hooks wrote there to pre-merge-commit.legacy, which the framework still runs.
       {"pre-commit", "install", "-t", "pre-commit", "-t", "pre-merge-commit"},
       {".pre-commit-config.yaml"}},
      {"simple-git-hooks",
       [](const Project& p) {
         p.tmp.write("repo/package.json",
                     "{\n  \"name\": \"demo\",\n  \"private\": true,\n  \"simple-git-hooks\": {\n"
                     "    \"pre-commit\": \"echo user-hook-ran && test ! -f .fail-marker\"\n  }\n}\n");
         expect_ok(p.run({(kToolBin / "simple-git-hooks").string()}), "simple-git-hooks");
       },
       // Its every run (an npm install) writes the configured commands into the hooks and deletes
       // the hooks the configuration does not name.
       {(kToolBin / "simple-git-hooks").string()},
       {"package.json", ".git/hooks/pre-commit"}},
  };
  return all;
}

class HookManagersE2E : public ::testing::TestWithParam<size_t> {};

}  // namespace

TEST(HookManagersTools, ArePinnedAndInstalled) {
  for (const char* tool : {"husky", "lefthook", "simple-git-hooks"})
    ASSERT_TRUE(util::is_file(kToolBin / tool)) << tool << " missing: run scripts/install-test-tools.sh";
  ASSERT_TRUE(util::find_on_path("pre-commit")) << "pre-commit missing: run scripts/install-test-tools.sh";
  TempDir cwd;
  const auto lefthook = run_exe((kToolBin / "lefthook").string(), {"version"}, cwd.path());
  EXPECT_EQ(lefthook.out, "2.2.1\n");
}

TEST_P(HookManagersE2E, GatesCommitsAndMergesAndKeepsTheUsersFailures) {
  const Manager& m = managers()[GetParam()];
  Project p;
  m.set_up(p);

  const ExeRun first = p.install_hooks();
  expect_ok(first, "install-hooks");
  for (const std::string& file : m.files)
    EXPECT_NE(first.out.find((p.dir / file).string()), std::string::npos) << file << "\n" << first.out;
  if (m.files[0] != ".git/hooks/pre-commit") git(p.dir, {"add", m.files[0]});
  std::map<std::string, std::string> installed;
  for (const std::string& file : m.files) installed[file] = p.text(file);

  // Installing again changes nothing; the manager's own reinstall keeps the gate.
  const ExeRun again = p.install_hooks();
  expect_ok(again, "install-hooks again");
  EXPECT_EQ(again.out.find("created"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("appended"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("updated"), std::string::npos) << again.out;
  if (!m.reinstall.empty()) expect_ok(p.run(m.reinstall), "manager reinstall");
  for (const std::string& file : m.files) EXPECT_EQ(p.text(file), installed[file]) << file;
  // After the manager's reinstall, installing again leaves no second copy of the gate behind.
  expect_ok(p.install_hooks(), "install-hooks after the manager's reinstall");
  for (const std::string& file : m.files) EXPECT_EQ(p.text(file), installed[file]) << file;

  const ExeRun blocked = p.commit("bad.ts", kStub);
  EXPECT_NE(blocked.status, 0) << blocked.out << blocked.err;
  EXPECT_NE((blocked.out + blocked.err).find("no-stubs"), std::string::npos) << blocked.out << blocked.err;
  git(p.dir, {"rm", "-q", "--cached", "src/bad.ts"});
  fs::remove(p.dir / "src/bad.ts");

  const ExeRun clean = p.commit("good.ts", kClean);
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  // pre-commit shows a passing hook's output only with --verbose.
  if (std::string(m.name) != "pre-commit") {
    EXPECT_NE((clean.out + clean.err).find("user-hook-ran"), std::string::npos) << clean.out << clean.err;
  }

  // The user's own command fails: the commit stays blocked although the gate passes.
  p.tmp.write("repo/.fail-marker", "");
  const ExeRun user_failed = p.commit("good2.ts", kClean);
  EXPECT_NE(user_failed.status, 0) << user_failed.out << user_failed.err;
  fs::remove(p.dir / ".fail-marker");
  ASSERT_EQ(p.run({"git", "commit", "-q", "-m", "good2"}).status, 0);

  // A branch whose commit skipped the hook: merging it records a commit and is gated.
  git(p.dir, {"checkout", "-q", "-b", "side"});
  p.tmp.write("repo/src/side.ts", kStub);
  git(p.dir, {"add", "src/side.ts"});
  ASSERT_EQ(p.run({"git", "commit", "-q", "--no-verify", "-m", "side"}).status, 0);
  git(p.dir, {"checkout", "-q", "main"});
  const ExeRun merged = p.run({"git", "merge", "--no-ff", "-q", "-m", "merge side", "side"});
  EXPECT_NE(merged.status, 0) << merged.out << merged.err;
  EXPECT_NE((merged.out + merged.err).find("no-stubs"), std::string::npos) << merged.out << merged.err;
  const std::string report = merged.out + merged.err;
  size_t gate_runs = 0;
  for (size_t at = report.find("violation(s) in"); at != std::string::npos; at = report.find("violation(s) in", at + 1))
    ++gate_runs;
  EXPECT_EQ(gate_runs, 1u) << "the merge was gated more than once\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Managers, HookManagersE2E, ::testing::Range<size_t>(0, 5),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           std::string name = managers()[param.param].name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// `cd src && GIT_DIR=/abs/.git git commit` (no GIT_WORK_TREE): git takes src for the work tree; the
// installed hook still finds the project and gates what is staged.
TEST(HookManagersGitDirE2E, CommitWithGitDirFromASubdirectoryIsGated) {
  Project p;
  expect_ok(p.install_hooks(), "install-hooks");
  p.tmp.write("repo/src/bad.ts", kStub);
  git(p.dir, {"add", "src/bad.ts"});
  auto env = p.env();
  env.emplace_back("GIT_DIR", (p.dir / ".git").string());
  const std::vector<std::string> unset = {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT", "GIT_WORK_TREE"};
  const ExeRun blocked = run_exe("git", {"commit", "-q", "-m", "from src"}, p.dir / "src", env, unset);
  EXPECT_NE(blocked.status, 0) << blocked.out << blocked.err;
  EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos) << blocked.err;

  p.tmp.write("repo/src/bad.ts", kClean);
  git(p.dir, {"add", "src/bad.ts"});
  const ExeRun clean = run_exe("git", {"commit", "-q", "-m", "from src"}, p.dir / "src", env, unset);
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
}

// The manifest at this repository's root, used the documented way (`repo:` this repository) by
// Debian 12's pre-commit 3.0.4: a violating commit is blocked, a clean one passes, and
// `install-hooks` leaves a configuration that already runs the hook as it is.
TEST(HookManagersManifestE2E, ThisRepositorysHookRunsUnderTheInstalledPreCommit) {
  TempDir hooks_repo;
  for (const char* rel : {".pre-commit-hooks.yaml", "engine/hooks/pre-commit-framework.sh", "engine/hooks/hook-lib.sh"}) {
    fs::create_directories((hooks_repo.path() / rel).parent_path());
    fs::copy_file(kSource / rel, hooks_repo.path() / rel);
  }
  git(hooks_repo.path(), {"init", "-q"});
  git(hooks_repo.path(), {"add", "-A"});
  git(hooks_repo.path(), {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "hooks"});
  std::string rev = git(hooks_repo.path(), {"rev-parse", "HEAD"});
  rev.pop_back();

  Project p;
  const ExeRun valid = p.run({"pre-commit", "validate-manifest", (kSource / ".pre-commit-hooks.yaml").string()});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  const std::string config = "repos:\n  - repo: " + hooks_repo.path().string() + "\n    rev: " + rev +
                             "\n    hooks:\n      - id: murkwall\n";
  p.tmp.write("repo/.pre-commit-config.yaml", config);
  git(p.dir, {"add", ".pre-commit-config.yaml"});
  expect_ok(p.run({"pre-commit", "install"}), "pre-commit install");

  const ExeRun blocked = p.commit("bad.ts", kStub);
  EXPECT_NE(blocked.status, 0) << blocked.out << blocked.err;
  EXPECT_NE((blocked.out + blocked.err).find("no-stubs-placeholder"), std::string::npos) << blocked.out << blocked.err;
  git(p.dir, {"rm", "-q", "--cached", "src/bad.ts"});
  fs::remove(p.dir / "src/bad.ts");
  const ExeRun clean = p.commit("good.ts", kClean);
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;

  expect_ok(p.install_hooks(), "install-hooks");
  EXPECT_EQ(p.text(".pre-commit-config.yaml"), config);
}
