// Real repositories gated by the built executable: staged runs, the installed pre-commit hook with
// real `git commit`, the baseline across renames, and incident logs under parallel commits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "util/strings.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
using murkwall::testing::read_text;
namespace fs = std::filesystem;

namespace {

using murkwall::testing::kExe;
const std::string kStub = "export function load(): string {\n  // TODO: implement later\n  return \"x\";\n}\n";
using murkwall::testing::kClean;

// Counts newline characters, so a final line without a trailing newline is not counted; the tests
// use the result as the number of records in a stats.jsonl log.
size_t count_lines(const fs::path& p) {
  const std::string text = read_text(p);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A git repository with a murkwall configuration and an isolated HOME.
struct Project {
  TempDir repo;
  // A separate HOME keeps the user-level stats log inside the test's own temporary directory,
  // where it can be read back and compared with the project log.
  TempDir home;
  Project() {
    // Each Project starts as a committed repository whose configuration's baseline list names
    // no-stubs and as-any, so kStub is caught as soon as it is staged.
    murkwall::testing::commit_project(repo.path(), "baseline = [\"no-stubs\", \"as-any\"]\n");
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    // MURKWALL_MODEL's value is written into each recorded incident, which the first test checks
    // as "model":"test-model".
    return {{"HOME", home.path().string()}, {"MURKWALL_BIN", kExe}, {"MURKWALL_MODEL", "test-model"}};
  }
  murkwall::testing::ExeRun murkwall(const std::vector<std::string>& args) const {
    // Runs the built executable from the repository root with the isolated environment;
    // MURKWALL_ENGINE_ROOT is in the list of variables kept out of the child's environment, so an
    // inherited value cannot affect the run.
    return run_exe(kExe, args, repo.path(), env(), {"MURKWALL_ENGINE_ROOT"});
  }
  // `git commit` as a user would run it, hooks included.
  murkwall::testing::ExeRun commit(const std::string& message) const {
    // The committer identity is passed with -c because the isolated HOME has no git configuration,
    // and git would otherwise refuse to commit.
    return run_exe("git", {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", message},
                   repo.path(), env(), {"MURKWALL_ENGINE_ROOT"});
  }
};

}  // namespace

TEST(GateE2E, StagedRunBlocksRecordsAndPasses) {
  Project p;
  // With nothing staged the gate passes with status 0.
  EXPECT_EQ(p.murkwall({"--staged", "--config", ".murkwall/config.toml"}).status, 0);

  p.repo.write("src/stub.ts", kStub);
  git(p.repo.path(), {"add", "src/stub.ts"});
  auto blocked = p.murkwall({"--staged", "--config", ".murkwall/config.toml"});
  // Status 1 means blocked, and stdout stays empty because the whole report goes to stderr.
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_NE(blocked.err.find("VIOLATIONS IN STAGED FILES"), std::string::npos);
  EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos);
  EXPECT_NE(blocked.err.find("src/stub.ts:2"), std::string::npos);

  const fs::path user_log = p.home.path() / ".murkwall/stats.jsonl";
  const fs::path project_log = p.repo.path() / ".murkwall/stats.jsonl";
  // One blocked staged run appends exactly one record, and the user log under HOME and the project
  // log receive the same text.
  EXPECT_EQ(count_lines(user_log), 1u);
  EXPECT_EQ(read_text(user_log), read_text(project_log));
  EXPECT_NE(read_text(user_log).find("\"model\":\"test-model\""), std::string::npos);

  // A --file run reports but never records.
  auto file_run = p.murkwall({"--file", "src/stub.ts", "--config", ".murkwall/config.toml"});
  EXPECT_EQ(file_run.status, 1);
  EXPECT_NE(file_run.err.find("VIOLATIONS IN EDITED FILE"), std::string::npos);
  // The count is still 1 after the --file run.
  EXPECT_EQ(count_lines(user_log), 1u);

  // stats without --config still finds the rule recorded by the blocked staged run.
  auto stats = p.murkwall({"stats", "--by", "rule", "--json"});
  EXPECT_EQ(stats.status, 0);
  EXPECT_NE(stats.out.find("no-stubs-placeholder"), std::string::npos);
}

TEST(GateE2E, InstalledHookGatesRealCommits) {
  Project p;
  auto installed = p.murkwall({"install-hooks", "--config", ".murkwall/config.toml"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const fs::path hook = p.repo.path() / ".git/hooks/pre-commit";
  const fs::path merge_hook = p.repo.path() / ".git/hooks/pre-merge-commit";
  // A first install creates both the pre-commit and the pre-merge-commit hook; the second install
  // must report both as unchanged rather than writing them again.
  EXPECT_EQ(installed.out, "murkwall: pre-commit hook created (" + hook.string() + ")\nmurkwall: pre-merge-commit hook "
                           "created (" + merge_hook.string() + ")\n");
  EXPECT_EQ(p.murkwall({"install-hooks", "--config", ".murkwall/config.toml"}).out,
            "murkwall: pre-commit hook unchanged (" + hook.string() + ")\nmurkwall: pre-merge-commit hook unchanged (" +
                merge_hook.string() + ")\n");

  p.repo.write("src/stub.ts", kStub);
  git(p.repo.path(), {"add", "src/stub.ts"});
  auto refused = p.commit("add a stub");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("COMMIT BLOCKED"), std::string::npos) << refused.err;
  // Only the commit made by the Project constructor exists, so the refused commit left history
  // untouched.
  EXPECT_EQ(git(p.repo.path(), {"rev-list", "--count", "HEAD"}), "1\n");

  p.repo.write("src/stub.ts", kClean);
  git(p.repo.path(), {"add", "src/stub.ts"});
  auto passed = p.commit("clean");
  EXPECT_EQ(passed.status, 0) << passed.err;
  // Replacing the stub with clean content lets the real commit through, raising the count to 2.
  EXPECT_EQ(git(p.repo.path(), {"rev-list", "--count", "HEAD"}), "2\n");

  // Without a configuration the hook lets everything through.
  fs::remove_all(p.repo.path() / ".murkwall");
  p.repo.write("src/stub2.ts", kStub);
  git(p.repo.path(), {"add", "-A"});
  // Once .murkwall is removed, the installed hook still exists but the new stub commits without
  // being gated.
  EXPECT_EQ(p.commit("unguarded").status, 0);
}

TEST(GateE2E, ExistingUserHookEndingInExecKeepsRunning) {
  Project p;
  // The user's hook ends in exec, which replaces the shell, so anything appended after that line
  // would never run; install-hooks must therefore insert its block before it.
  const fs::path hook = p.repo.write(".git/hooks/pre-commit", "#!/bin/sh\necho user-check >&2\nexec true\n");
  fs::permissions(hook, fs::perms(0755));
  auto installed = p.murkwall({"install-hooks", "--config", ".murkwall/config.toml"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "murkwall: pre-commit hook appended (" + hook.string() + ")\nmurkwall: pre-merge-commit "
                           "hook created (" + (p.repo.path() / ".git/hooks/pre-merge-commit").string() + ")\n");
  const std::string text = read_text(hook);
  EXPECT_EQ(text.rfind("#!/bin/sh\necho user-check >&2\n# murkwall-hook v1 BEGIN\n", 0), 0u);
  // 33 is the length of "# murkwall-hook v1 END\nexec true\n": 22 characters for the marker, 1
  // newline, 9 for "exec true" and 1 more newline.
  EXPECT_EQ(text.substr(text.size() - 33), "# murkwall-hook v1 END\nexec true\n");

  p.repo.write("src/stub.ts", kStub);
  git(p.repo.path(), {"add", "src/stub.ts"});
  auto refused = p.commit("stub");
  EXPECT_NE(refused.status, 0);
  // Both the user's echo and the gate's rule appear in stderr, so the user's own commands still
  // run alongside the gate.
  EXPECT_NE(refused.err.find("user-check"), std::string::npos);
  EXPECT_NE(refused.err.find("no-stubs-placeholder"), std::string::npos);
}

TEST(GateE2E, BaselineFollowsStagedRenames) {
  Project p;
  p.repo.write("src/old.ts", kStub);
  git(p.repo.path(), {"add", "-A"});
  git(p.repo.path(), {"commit", "-q", "-m", "legacy stub"});
  // The committed stub yields exactly 1 baseline entry, written to .murkwall/baseline.json.
  auto written = p.murkwall({"baseline", "--config", ".murkwall/config.toml"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "murkwall: baseline written \xE2\x80\x94 1 entry \xE2\x86\x92 " +
                             (p.repo.path() / ".murkwall/baseline.json").string() + "\n");
  auto refused = p.murkwall({"baseline", "--config", ".murkwall/config.toml"});
  // A second baseline run while a baseline already exists exits 2.
  EXPECT_EQ(refused.status, 2);

  // git mv stages a rename; the staged run carries the baseline entry for src/old.ts over to
  // src/new.ts, so the old finding is ignored and counted in the clean line.
  git(p.repo.path(), {"mv", "src/old.ts", "src/new.ts"});
  auto staged = p.murkwall({"--staged", "--config", ".murkwall/config.toml"});
  EXPECT_EQ(staged.status, 0) << staged.err;
  const std::string clean = "MURKWALL: clean (1 pre-existing baselined violation(s) ignored)\n";
  // This guard keeps the substr below from being given a start position past the end when stderr
  // is shorter than the expected line.
  ASSERT_GE(staged.err.size(), clean.size()) << staged.err;
  EXPECT_EQ(staged.err.substr(staged.err.size() - clean.size()), clean);

  // The same file through --file at the commit tier has no rename map: the finding is new.
  auto file_run = p.murkwall({"--file", "src/new.ts", "--config", ".murkwall/config.toml", "--tier", "commit"});
  EXPECT_EQ(file_run.status, 1);
}

TEST(GateE2E, ParallelBlockedRunsLoseNoIncidentLine) {
  Project p;
  std::string many;
  for (int i = 0; i < 20; ++i) many += "// TODO: implement " + std::to_string(i) + "\n";
  p.repo.write("src/many.ts", many);
  git(p.repo.path(), {"add", "src/many.ts"});

  constexpr int kRuns = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Each child runs the gate itself and turns "blocked" (status 1) into exit 0 for the parent;
    // _exit skips the test framework's and static destructors in the forked copy.
    if (pid == 0) {
      auto r = p.murkwall({"--staged", "--config", ".murkwall/config.toml"});
      _exit(r.status == 1 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(read_text(p.home.path() / ".murkwall/stats.jsonl"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
  }
  // 8 concurrent runs of 20 findings must leave exactly 160 lines, each a whole JSON object, so
  // concurrent appends neither drop nor interleave records.
  EXPECT_EQ(count, kRuns * 20);
}

// A deliberately wide commit (one header line in many package folders): blocked by diff-shape, with
// the way through named; with the override variable it passes once, says so, and the logs carry it
// as an override, which the dashboard does not count as a stopped incident.
TEST(GateE2E, DiffShapeOverrideIsOneOffVisibleAndRecorded) {
  Project p;
  // This replaces the Project configuration: only no-stubs remains baselined, and diff-shape
  // allows at most 2 areas.
  p.repo.write(".murkwall/config.toml", "baseline = [\"no-stubs\"]\n[checkers.diff-shape]\nmaxDirs = 2\n");
  // Four clean files in four folders trip only diff-shape, giving "span 4 areas (max 2)".
  for (const char* area : {"a", "b", "c", "d"}) p.repo.write(std::string("src/") + area + "/x.ts", kClean);
  git(p.repo.path(), {"add", "-A"});

  const auto blocked = p.murkwall({"--staged", "--config", ".murkwall/config.toml"});
  EXPECT_EQ(blocked.status, 1) << blocked.err;
  EXPECT_NE(blocked.err.find("staged files span 4 areas (max 2)"), std::string::npos) << blocked.err;
  EXPECT_NE(blocked.err.find("MURKWALL_ALLOW_DIFF_SHAPE"), std::string::npos) << blocked.err;
  const fs::path project_log = p.repo.path() / ".murkwall/stats.jsonl";
  EXPECT_EQ(count_lines(project_log), 1u);

  auto env = p.env();
  // The variable's value is the override reason, echoed in the warning and recorded in the log
  // line.
  env.emplace_back("MURKWALL_ALLOW_DIFF_SHAPE", "license header in every package");
  const auto passed = run_exe(kExe, {"--staged", "--config", ".murkwall/config.toml"}, p.repo.path(), env,
                              {"MURKWALL_ENGINE_ROOT"});
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_NE(passed.err.find("\xE2\x9A\xA0 MURKWALL: diff-shape let through by MURKWALL_ALLOW_DIFF_SHAPE (\"license "
                            "header in every package\"): staged files span 4 areas (max 2) \xE2\x80\x94 recorded as "
                            "an override\n"),
            std::string::npos)
      << passed.err;
  ASSERT_EQ(count_lines(project_log), 2u);
  // Index 1 is the second record, the one written by the overridden run.
  const std::string last = murkwall::util::split(read_text(project_log), '\n')[1];
  EXPECT_NE(last.find("\"kind\":\"override\""), std::string::npos) << last;
  EXPECT_NE(last.find("\"reason\":\"license header in every package\""), std::string::npos) << last;
  EXPECT_NE(last.find("\"rule\":\"diff-shape-mixed-concerns\""), std::string::npos) << last;
  EXPECT_EQ(read_text(p.home.path() / ".murkwall/stats.jsonl"), read_text(project_log));

  // Other findings still block under the override; the dashboard counts only the stopped commit.
  p.repo.write("src/a/stub.ts", kStub);
  git(p.repo.path(), {"add", "-A"});
  const auto still = run_exe(kExe, {"--staged", "--config", ".murkwall/config.toml"}, p.repo.path(), env,
                             {"MURKWALL_ENGINE_ROOT"});
  // The override only lets diff-shape through; the staged stub still blocks with status 1.
  EXPECT_EQ(still.status, 1);
  EXPECT_NE(still.err.find("no-stubs-placeholder"), std::string::npos);
  const auto stats = p.murkwall({"stats", "--by", "rule", "--json", "--config", ".murkwall/config.toml"});
  EXPECT_EQ(stats.status, 0) << stats.err;
  // A total of 2 is expected although the log also holds at least one override record.
  EXPECT_NE(stats.out.find("\"total\": 2"), std::string::npos) << stats.out;
}
