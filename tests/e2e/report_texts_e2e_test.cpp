// The report as each caller reads it: the title and action of the run (a commit, an edited file, a
// commit through the pre-commit framework, a pull request's range) and the advice on false
// positives for an agent or a person; the message of a range that a shallow clone cannot resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "stats/session.hpp"
#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "util/process.hpp"
#include "util/time.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::strip_ansi;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using murkwall::testing::kEngineRoot;
using murkwall::testing::kExe;
const std::string kStub = "export function load(): string {\n  // TODO: implement later\n  return \"x\";\n}\n";
using murkwall::testing::kClean;
using murkwall::testing::kConfig;

// These titles separate three kinds of run: the staged commit, a file given with --file, and a
// --file run with a non-empty PRE_COMMIT. The framework test also checks that the edited-file
// title is absent.
const std::string kStagedTitle = "VIOLATIONS IN STAGED FILES \xE2\x80\x94 COMMIT BLOCKED";
const std::string kEditedTitle = "MURKWALL \xE2\x80\x94 VIOLATIONS IN EDITED FILE";
const std::string kFrameworkTitle = "VIOLATIONS IN FILES TO COMMIT \xE2\x80\x94 COMMIT BLOCKED";
// Both advice strings are matched with find, so only their start has to appear in the report.
const std::string kAgentAdvice =
    "False positive? NEVER edit suppressions.json yourself \xE2\x80\x94 ask the user via AskUserQuestion.";
const std::string kPersonAdvice = "False positive? Record it in suppressions.json: an entry with the rule id";

// What the run's surroundings may carry; each case sets its own.
const std::vector<std::string> kUnset = {"MURKWALL_MODEL", "PRE_COMMIT", "MURKWALL_ENGINE_ROOT", "NO_COLOR"};

// A committed project with a stub staged.
struct Project {
  // home starts empty and holds no session file, so a case that leaves HOME alone is read as a
  // person's run.
  TempDir repo;
  TempDir home;
  Project() {
    // The config is committed, then the stub is written and staged but not committed, so --staged
    // sees src/stub.ts and nothing else.
    murkwall::testing::commit_project(repo.path(), "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n");
    repo.write("src/stub.ts", kStub);
    git(repo.path(), {"add", "src/stub.ts"});
  }
  // The run with `env`, HOME the project's own unless `env` names one.
  murkwall::testing::ExeRun run(const std::vector<std::string>& args,
                                std::vector<std::pair<std::string, std::string>> env) const {
    // env is taken by value so the default HOME can be appended without touching the case. A case
    // that names HOME, the live-session one, keeps its own.
    if (std::none_of(env.begin(), env.end(), [](const auto& var) { return var.first == "HOME"; })) {
      env.emplace_back("HOME", home.path().string());
    }
    // kUnset drops those variables from the inherited environment, so the test runner's own values
    // cannot pick the title, the action or the advice.
    return run_exe(kExe, args, repo.path(), env, kUnset);
  }
};

}  // namespace

TEST(ReportTextsE2E, TheRunAndItsReaderChooseTitleActionAndAdvice) {
  Project p;
  // An agent session of this repository that started a minute ago, as the session-start hook
  // leaves it.
  TempDir agent_home;
  // session_file_path gives the file the session-start hook would write for this repository under
  // that home. It is made under agent_home, so only the case that points HOME there sees it.
  const fs::path session = murkwall::stats::session_file_path(agent_home.path().string(), p.repo.path());
  fs::create_directories(session.parent_path());
  // TempDir::write takes a path under its root, hence the relative path. A startedAt one minute
  // old makes the session count as live.
  agent_home.write(fs::relative(session, agent_home.path()).string(),
                   "{\"model\":\"m\",\"sessionId\":\"s1\",\"startedAt\":\"" +
                       murkwall::util::format_timestamp(std::chrono::system_clock::now() - std::chrono::minutes(1)) +
                       "\"}");

  const std::vector<std::string> staged = {"--staged", "--config", kConfig};
  // A --file run at the commit tier. Without PRE_COMMIT it reports as an edited file, with the
  // edited-file action.
  const std::vector<std::string> file = {"--file", "src/stub.ts", "--config", kConfig, "--tier", "commit"};
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string title;
    std::string action;
    std::string advice;
  };
  // The last case shows that an empty PRE_COMMIT counts as unset: the run gets the edited-file
  // texts, not the framework's.
  const std::vector<Case> cases = {
      {"a person's commit", staged, {}, kStagedTitle, "Fix \xE2\x86\x92 retry commit.", kPersonAdvice},
      {"an agent named by MURKWALL_MODEL", staged, {{"MURKWALL_MODEL", "m"}}, kStagedTitle,
       "Fix \xE2\x86\x92 retry commit.", kAgentAdvice},
      {"an agent's live session", staged, {{"HOME", agent_home.path().string()}}, kStagedTitle,
       "Fix \xE2\x86\x92 retry commit.", kAgentAdvice},
      {"a file by hand", file, {}, kEditedTitle, "Fix now while context is hot.", kPersonAdvice},
      {"the pre-commit framework", file, {{"PRE_COMMIT", "1"}}, kFrameworkTitle,
       "Fix \xE2\x86\x92 git add \xE2\x86\x92 retry commit.", kPersonAdvice},
      {"an empty PRE_COMMIT", file, {{"PRE_COMMIT", ""}}, kEditedTitle, "Fix now while context is hot.",
       kPersonAdvice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = p.run(c.args, c.env);
    EXPECT_EQ(run.status, 1) << run.err;
    // strip_ansi removes the colour escapes. The title is then looked up right after the prefix
    // the report draws before it.
    const std::string report = strip_ansi(run.err);
    EXPECT_NE(report.find("\xE2\x95\x91 " + c.title), std::string::npos) << report;
    // The action has to end the summary line, so the "\n" also shows that nothing follows it
    // there.
    EXPECT_NE(report.find("1 violation(s) in 1 file(s). " + c.action + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find(c.advice), std::string::npos) << report;
  }
}

// The pre-commit framework itself (Debian's `pre-commit`) runs the wrapper for a real commit.
TEST(ReportTextsE2E, PreCommitFrameworkCommitGetsTheCommitTexts) {
  // The test is skipped when the lookup cannot run or when pre-commit is not on the search path.
  auto which = murkwall::util::run_process({"sh", "-c", "command -v pre-commit"}, fs::current_path());
  if (!which || !which->success()) GTEST_SKIP() << "pre-commit (apt-get install pre-commit) is not installed";

  TempDir repo;
  TempDir home;
  git(repo.path(), {"init", "-q"});
  repo.write(kConfig, "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n");
  // With language: system the framework runs the entry path directly. The files pattern passes
  // only .ts names, so the staged stub reaches the wrapper.
  repo.write(".pre-commit-config.yaml", "repos:\n- repo: local\n  hooks:\n  - id: murkwall\n    name: murkwall\n"
                                        "    entry: " +
                                            (kEngineRoot / "hooks/pre-commit-framework.sh").string() +
                                            "\n    language: system\n    files: \\.ts$\n");
  repo.write("src/ok.ts", kClean);
  git(repo.path(), {"add", "-A"});
  git(repo.path(), {"commit", "-q", "-m", "start"});
  // MURKWALL_BIN points the wrapper at the executable under test. A fresh HOME keeps the
  // framework's cache out of the real home.
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()},
                                                                {"MURKWALL_BIN", kExe}};
  auto installed = run_exe("pre-commit", {"install"}, repo.path(), env, kUnset);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  repo.write("src/stub.ts", kStub);
  git(repo.path(), {"add", "src/stub.ts"});
  auto commit = run_exe("git", {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "stub"},
                        repo.path(), env, kUnset);
  EXPECT_NE(commit.status, 0);
  // Both streams are joined because the framework's own output and the hook's report may arrive on
  // either one.
  const std::string output = strip_ansi(commit.out + commit.err);
  EXPECT_NE(output.find(kFrameworkTitle), std::string::npos) << output;
  EXPECT_NE(output.find("Fix \xE2\x86\x92 git add \xE2\x86\x92 retry commit."), std::string::npos) << output;
  EXPECT_NE(output.find(kPersonAdvice), std::string::npos) << output;
  EXPECT_EQ(output.find(kEditedTitle), std::string::npos) << output;
}

TEST(ReportTextsE2E, UnknownRevisionInAShallowCloneSaysHowToDeepenIt) {
  TempDir origin;
  git(origin.path(), {"init", "-q"});
  origin.write(kConfig, "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n");
  // Three commits, one per file, make HEAD~2 exist in the origin. The depth-1 clone holds only the
  // last commit, so HEAD~2 cannot be resolved there.
  for (const char* name : {"src/a.ts", "src/b.ts", "src/c.ts"}) {
    origin.write(name, kClean);
    git(origin.path(), {"add", "-A"});
    git(origin.path(), {"commit", "-q", "-m", name});
  }
  TempDir parent;
  git(parent.path(), {"clone", "-q", "--depth", "1", "file://" + origin.path().string(), "clone"});
  const fs::path clone = parent.path() / "clone";

  const std::string hint =
      " \xE2\x80\x94 this clone is shallow: fetch the history (git fetch --unshallow, or --deepen=<n>; in CI check "
      "out with full history, e.g. fetch-depth: 0) and the base branch\n";
  struct Case {
    fs::path repo;
    std::string range;
    std::string message;
  };
  const std::vector<Case> cases = {
      {clone, "HEAD~2..HEAD", "murkwall: --range: unknown revision HEAD~2" + hint},
      {clone, "main..nope", "murkwall: --range: unknown revision nope" + hint},
      // A full clone names the revision alone.
      {origin.path(), "nope..HEAD", "murkwall: --range: unknown revision nope\n"},
  };
  for (const Case& c : cases) {
    auto run = run_exe(kExe, {"--range", c.range, "--config", kConfig}, c.repo, {}, kUnset);
    // An unresolvable range exits with status 2, apart from the status 1 that violations give.
    EXPECT_EQ(run.status, 2) << c.range;
    EXPECT_EQ(run.err, c.message);
  }
  // The revisions that are there still gate.
  auto head = run_exe(kExe, {"--range", "HEAD..HEAD", "--config", kConfig}, clone, {}, kUnset);
  EXPECT_EQ(head.status, 0) << head.err;
}
