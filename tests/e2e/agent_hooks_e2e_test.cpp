// The engine's agent hook scripts, run as an agent runs them: the script path alone, the agent's JSON
// on standard input, the built executable found beside the scripts. A violating commit or edit is
// reported and blocked with exit status 2; clean work and anything malformed pass with status 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "install/hooks.hpp"
#include "stats/session.hpp"
#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using murkwall::testing::kEngineRoot;
using murkwall::testing::kExe;
const std::string kViolation = "export const a = 1; // placeholder for now\n";
const std::string kClean = "export const a = 1;\n";

struct HookRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// A git repository gated by a small configuration, and a home directory of its own.
class AgentHookScripts : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path repo = tmp.path() / "repo";
  fs::path home = tmp.path() / "home";

  void SetUp() override {
    fs::create_directories(repo);
    fs::create_directories(home);
    murkwall::testing::commit_project(repo, "roots = [\"src\"]\nexts = [\".ts\"]\nbaseline = [\"no-stubs\"]\n",
                                      {{"src/ok.ts", kClean}});
  }

  /// Runs `script` from the build's engine root with `input` on standard input.
  HookRun run_hook(const std::string& script, const std::string& input,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    murkwall::util::ProcessSpec spec;
    spec.argv = {(kEngineRoot / "hooks" / script).string()};
    spec.cwd = repo;
    spec.stdin_data = input;
    env.emplace_back("HOME", home.string());
    spec.env_set = env;
    spec.env_unset = {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT", "MURKWALL_MODEL", "CLAUDE_PROJECT_DIR", "GIT_INDEX_FILE"};
    auto r = murkwall::util::run_process(spec);
    if (!r) return HookRun{-1, "", r.error()};
    return HookRun{r->exit_code, r->out, r->err};
  }

  std::string bash_input(const std::string& command, const fs::path& cwd) const {
    return json{{"session_id", "s-1"},
                {"transcript_path", "/tmp/t.jsonl"},
                {"cwd", cwd.string()},
                {"hook_event_name", "PreToolUse"},
                {"tool_name", "Bash"},
                {"tool_input", {{"command", command}, {"description", "commit"}}}}
        .dump();
  }

  std::string edit_input(const std::string& tool, const std::string& file_path, const fs::path& cwd) const {
    json input = {{"session_id", "s-1"}, {"cwd", cwd.string()}, {"hook_event_name", "PostToolUse"},
                  {"tool_name", tool}, {"tool_response", {{"filePath", file_path}, {"success", true}}}};
    input["tool_input"] = tool == "Write" ? json{{"file_path", file_path}, {"content", "x"}}
                                          : json{{"file_path", file_path}, {"old_string", "a"}, {"new_string", "b"}};
    return input.dump();
  }

  std::string staged() const { return git(repo, {"diff", "--cached", "--name-only"}); }
};

}  // namespace

TEST_F(AgentHookScripts, CommitHookBlocksAViolatingCommitAndPassesACleanOne) {
  tmp.write("repo/src/bad.ts", kViolation);
  git(repo, {"add", "src/bad.ts"});

  auto blocked = run_hook("commit-hook.sh", bash_input("git commit -m 'wip'", repo));
  EXPECT_EQ(blocked.status, 2) << blocked.err;
  EXPECT_NE(blocked.err.find("COMMIT BLOCKED"), std::string::npos) << blocked.err;
  EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos);
  EXPECT_NE(blocked.err.find("src/bad.ts:1"), std::string::npos);
  EXPECT_EQ(blocked.out, "");
  // A blocked staged run is an incident.
  EXPECT_TRUE(fs::exists(home / ".murkwall/stats.jsonl"));

  // Bypassing git's hook does not get past the agent's.
  auto no_verify = run_hook("commit-hook.sh", bash_input("git add -A && git commit --no-verify -m x", repo));
  EXPECT_EQ(no_verify.status, 2);

  // Through a subdirectory and `git -C`.
  fs::create_directories(tmp.path() / "elsewhere");
  auto via_c = run_hook("commit-hook.sh", bash_input("git -C ../repo commit -m x", tmp.path() / "elsewhere"));
  EXPECT_EQ(via_c.status, 2);

  tmp.write("repo/src/bad.ts", kClean);
  git(repo, {"add", "src/bad.ts"});
  auto clean = run_hook("commit-hook.sh", bash_input("git commit -m 'wip'", repo));
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
}

TEST_F(AgentHookScripts, CommitHookGatesWhatCommitAllWouldStageWithoutTouchingTheIndex) {
  tmp.write("repo/src/ok.ts", kViolation);  // tracked, modified, not staged
  ASSERT_EQ(staged(), "");
  EXPECT_EQ(run_hook("commit-hook.sh", bash_input("git commit -m x", repo)).status, 0);
  auto all = run_hook("commit-hook.sh", bash_input("git commit -am 'all of it'", repo));
  EXPECT_EQ(all.status, 2) << all.err;
  EXPECT_NE(all.err.find("src/ok.ts:1"), std::string::npos);
  EXPECT_EQ(staged(), "");
}

TEST_F(AgentHookScripts, CommitHookLetsEverythingElseThrough) {
  tmp.write("repo/src/bad.ts", kViolation);
  git(repo, {"add", "src/bad.ts"});
  TempDir plain;  // no repository at all
  fs::create_directories(tmp.path() / "other");
  git(tmp.path() / "other", {"init", "-q"});  // a repository without a configuration

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not a commit", bash_input("git status && git log -1", repo)},
      {"commit in a message", bash_input("echo 'git commit later'", repo)},
      {"another git command", bash_input("git commit-tree HEAD^{tree}", repo)},
      {"malformed json", "{\"tool_input\": {\"command\": \"git commit -m x\""},
      {"empty input", ""},
      {"command of another type", R"({"cwd": "/", "tool_input": {"command": ["git", "commit"]}})"},
      {"no tool_input", R"({"session_id": "s", "tool_name": "Bash"})"},
      {"outside any repository", bash_input("git commit -m x", plain.path())},
      {"repository without configuration", bash_input("git commit -m x", tmp.path() / "other")},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    auto r = run_hook("commit-hook.sh", input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(AgentHookScripts, EditHookHandsTheReportBackForAViolatingFile) {
  tmp.write("repo/src/deep/bad.ts", kViolation);
  auto written = run_hook("edit-hook.sh", edit_input("Write", (repo / "src/deep/bad.ts").string(), repo));
  EXPECT_EQ(written.status, 2) << written.err;
  EXPECT_NE(written.err.find("VIOLATIONS IN EDITED FILE"), std::string::npos) << written.err;
  EXPECT_NE(written.err.find("src/deep/bad.ts:1"), std::string::npos);
  EXPECT_EQ(written.out, "");
  // File mode records no incident.
  EXPECT_FALSE(fs::exists(home / ".murkwall/stats.jsonl"));

  // A relative path against the agent's directory, and a path through a linked directory.
  auto edited = run_hook("edit-hook.sh", edit_input("Edit", "deep/bad.ts", repo / "src"));
  EXPECT_EQ(edited.status, 2) << edited.err;
  fs::create_directory_symlink(repo / "src", tmp.path() / "link");
  auto linked = run_hook("edit-hook.sh", edit_input("Edit", (tmp.path() / "link/deep/bad.ts").string(), repo));
  EXPECT_EQ(linked.status, 2) << linked.err;

  tmp.write("repo/src/deep/bad.ts", kClean);
  auto fixed = run_hook("edit-hook.sh", edit_input("Edit", (repo / "src/deep/bad.ts").string(), repo));
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(fixed.err, "");
}

TEST_F(AgentHookScripts, EditHookIgnoresWhatItCannotGate) {
  tmp.write("repo/README.md", kViolation);  // not a gated extension
  tmp.write("outside/bad.ts", kViolation);  // not in a repository
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"ungated extension", edit_input("Write", (repo / "README.md").string(), repo)},
      {"outside the repository", edit_input("Write", (tmp.path() / "outside/bad.ts").string(), repo)},
      {"deleted file", edit_input("Edit", (repo / "src/gone.ts").string(), repo)},
      {"malformed json", "{\"tool_input\": {\"file_path\": "},
      {"no file path", R"({"tool_name": "Write", "tool_input": {"content": "x"}})"},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    auto r = run_hook("edit-hook.sh", input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(AgentHookScripts, HooksUseMurkwallBinWhenSet) {
  tmp.write("repo/src/bad.ts", kViolation);
  tmp.write("bin/fake-murkwall", "#!/bin/sh\necho \"fake $*: $(cat)\" >&2\nexit 2\n");
  fs::permissions(tmp.path() / "bin/fake-murkwall", fs::perms(0755));
  const std::string input = edit_input("Write", (repo / "src/bad.ts").string(), repo);
  auto r = run_hook("edit-hook.sh", input, {{"MURKWALL_BIN", (tmp.path() / "bin/fake-murkwall").string()}});
  EXPECT_EQ(r.status, 2);
  // The script hands the agent's event over unchanged.
  EXPECT_EQ(r.err, "fake hook edit: " + input + "\n");
}

// The hooks need no interpreter besides the shell that runs the script: with a search path
// holding only bash and git (no node, no python), they read the agent's JSON and gate as usual,
// and the report reaches the agent without colour sequences.
TEST_F(AgentHookScripts, HooksWorkWithoutNodeOrPython) {
  const fs::path bin = tmp.path() / "minimal-bin";
  fs::create_directories(bin);
  for (const char* tool : {"bash", "git"}) {
    const auto found = murkwall::util::find_on_path(tool);
    ASSERT_TRUE(found.has_value()) << tool;
    fs::create_symlink(*found, bin / tool);
  }
  const std::vector<std::pair<std::string, std::string>> env = {{"PATH", bin.string()}};

  tmp.write("repo/src/bad.ts", kViolation);
  auto edited = run_hook("edit-hook.sh", edit_input("Write", (repo / "src/bad.ts").string(), repo), env);
  EXPECT_EQ(edited.status, 2) << edited.err;
  EXPECT_NE(edited.err.find("src/bad.ts:1"), std::string::npos) << edited.err;
  EXPECT_EQ(edited.err.find('\x1b'), std::string::npos) << edited.err;
  EXPECT_NE(edited.err.find("murkwall: src/bad.ts violates the gate \xE2\x80\x94 fix it now; the commit will be "
                            "blocked otherwise\n"),
            std::string::npos);

  git(repo, {"add", "src/bad.ts"});
  auto commit = run_hook("commit-hook.sh", bash_input("git commit -m x", repo), env);
  EXPECT_EQ(commit.status, 2) << commit.err;
  EXPECT_EQ(commit.err.find('\x1b'), std::string::npos) << commit.err;
  const std::string tail =
      "murkwall: commit blocked \xE2\x80\x94 fix the violations above, stage the fixes and commit again (never "
      "bypass the gate with --no-verify)\n";
  ASSERT_GE(commit.err.size(), tail.size());
  EXPECT_EQ(commit.err.substr(commit.err.size() - tail.size()), tail);

  const std::string start = json{{"session_id", "s-9"}, {"cwd", repo.string()}}.dump();
  EXPECT_EQ(run_hook("session-start.sh", start, env).status, 0);
  EXPECT_TRUE(fs::exists(murkwall::stats::session_file_path(home.string(), repo)));
}

// Commits hidden in compound commands, nested shells and other directories are gated like plain ones.
TEST_F(AgentHookScripts, CommitHookFindsCommitsAShellWouldRun) {
  tmp.write("repo/src/bad.ts", kViolation);
  git(repo, {"add", "src/bad.ts"});
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string repo_text = repo.string();
  const std::vector<std::pair<std::string, fs::path>> blocked = {
      {"cd " + repo_text + " && git commit --no-verify -m x", elsewhere},
      {"bash -c \"git commit --no-verify -m x\"", repo},
      {"sh -c 'cd " + repo_text + " && git commit -m x'", elsewhere},
      {"if true; then git commit -m x; fi", repo},
      {"(cd " + repo_text + "; git -c user.name=x commit -qm x) | cat", elsewhere},
      {"echo \"$(git commit -m x)\"", repo},
      {"env FOO=1 git c\\ommit -nm x", repo},
      {"npm test &&\n  git commit -m x", repo},
  };
  for (const auto& [command, cwd] : blocked) {
    SCOPED_TRACE(command);
    auto r = run_hook("commit-hook.sh", bash_input(command, cwd));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("src/bad.ts:1"), std::string::npos) << r.err;
  }
  for (const std::string command : {"echo git commit", "git log --grep commit", "grep 'git commit' file"}) {
    SCOPED_TRACE(command);
    auto r = run_hook("commit-hook.sh", bash_input(command, repo));
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// `git commit <paths>` records those paths from the working tree and nothing else that is staged;
// `-i` adds them to what is staged. The gate sees exactly that, and the real index is left alone.
TEST_F(AgentHookScripts, CommitHookGatesWhatAPathCommitWouldRecord) {
  tmp.write("repo/src/ok.ts", kViolation);  // tracked, modified in the working tree only
  tmp.write("repo/src/other.ts", kClean);
  git(repo, {"add", "src/other.ts"});
  git(repo, {"commit", "-q", "-m", "other"});
  tmp.write("repo/src/other.ts", "export const b = 2;\n");

  auto named = run_hook("commit-hook.sh", bash_input("git commit -m x src/ok.ts", repo));
  EXPECT_EQ(named.status, 2) << named.err;
  EXPECT_NE(named.err.find("src/ok.ts:1"), std::string::npos) << named.err;
  auto relative = run_hook("commit-hook.sh", bash_input("git commit -m x -- ok.ts", repo / "src"));
  EXPECT_EQ(relative.status, 2) << relative.err;
  auto other = run_hook("commit-hook.sh", bash_input("git commit -m x src/other.ts", repo));
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(staged(), "");

  tmp.write("repo/src/bad.ts", kViolation);
  git(repo, {"add", "src/bad.ts"});
  // Only src/other.ts is committed: the staged violation stays out of this commit.
  EXPECT_EQ(run_hook("commit-hook.sh", bash_input("git commit -o src/other.ts -m x", repo)).status, 0);
  auto include = run_hook("commit-hook.sh", bash_input("git commit -i src/other.ts -m x", repo));
  EXPECT_EQ(include.status, 2) << include.err;
  EXPECT_NE(include.err.find("src/bad.ts:1"), std::string::npos) << include.err;
  EXPECT_EQ(staged(), "src/bad.ts\n");
}

TEST_F(AgentHookScripts, SessionStartWritesTheFileTheIncidentRecorderReads) {
  fs::create_directories(repo / "src/sub");
  const std::string input = json{{"session_id", "sess-42"}, {"cwd", (repo / "src/sub").string()},
                                 {"hook_event_name", "SessionStart"}, {"source", "startup"}}
                                .dump();
  auto r = run_hook("session-start.sh", input, {{"MURKWALL_MODEL", "model-x"}});
  EXPECT_EQ(r.status, 0) << r.err;

  const fs::path session = murkwall::stats::session_file_path(home.string(), repo);
  auto text = murkwall::util::read_file(session);
  ASSERT_TRUE(text.ok()) << session;
  const json doc = json::parse(*text);
  EXPECT_EQ(doc["model"], "model-x");
  EXPECT_EQ(doc["sessionId"], "sess-42");
  const auto started = murkwall::stats::parse_started_at(doc["startedAt"].get<std::string>());
  ASSERT_TRUE(started.has_value());
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LT(std::abs(now - *started), 60'000);

  // A blocked commit in that repository is attributed to the session.
  tmp.write("repo/src/bad.ts", kViolation);
  git(repo, {"add", "src/bad.ts"});
  auto blocked = run_exe(kExe, {"--staged", "--config", ".murkwall/config.toml"}, repo, {{"HOME", home.string()}},
                         {"MURKWALL_MODEL", "GIT_INDEX_FILE"});
  EXPECT_EQ(blocked.status, 1);
  auto incidents = murkwall::util::read_file(home / ".murkwall/stats.jsonl");
  ASSERT_TRUE(incidents.ok());
  const json incident = json::parse(incidents->substr(0, incidents->find('\n')));
  EXPECT_EQ(incident["model"], "model-x");
  EXPECT_EQ(incident["sessionId"], "sess-42");

  // Malformed input records what it can and never fails the agent.
  EXPECT_EQ(run_hook("session-start.sh", "{oops").status, 0);
  EXPECT_EQ(run_hook("session-start.sh", "").status, 0);
}

TEST_F(AgentHookScripts, GitPreCommitHookBlocksTheSameCommit) {
  ASSERT_TRUE(murkwall::install::install_hooks(repo).ok());
  tmp.write("repo/src/bad.ts", kViolation);
  git(repo, {"add", "src/bad.ts"});
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()},      {"MURKWALL_BIN", kExe},          {"GIT_AUTHOR_NAME", "T"},
      {"GIT_AUTHOR_EMAIL", "t@x"}, {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@x"}};
  auto blocked = run_exe("git", {"commit", "-m", "bad"}, repo, env);
  EXPECT_NE(blocked.status, 0);
  EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos) << blocked.err;

  tmp.write("repo/src/bad.ts", kClean);
  git(repo, {"add", "src/bad.ts"});
  auto clean = run_exe("git", {"commit", "-q", "-m", "good"}, repo, env);
  EXPECT_EQ(clean.status, 0) << clean.err;
}

// `init` in a fresh TypeScript project, then a violating commit: refused by git and by the agent hook.
TEST(InitE2E, InitThenViolatingCommitIsBlockedByGitAndByTheAgentHook) {
  TempDir tmp;
  const fs::path project = tmp.path() / "app";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  tmp.write("app/src/index.ts", "export const one = 1;\n");
  tmp.write("app/tsconfig.json", "{}\n");
  git(project, {"init", "-q"});

  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()},      {"MURKWALL_BIN", kExe},          {"GIT_AUTHOR_NAME", "T"},
      {"GIT_AUTHOR_EMAIL", "t@x"}, {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@x"}};
  auto init = run_exe(kExe, {"init"}, project, env, {"MURKWALL_ENGINE_ROOT"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("pre-commit hook: created\n"), std::string::npos) << init.out;
  EXPECT_TRUE(fs::is_regular_file(project / ".murkwall/config.toml"));

  tmp.write("app/src/index.ts", "export const one = 1; // TODO: implement\n");
  git(project, {"add", "-A"});
  auto by_git = run_exe("git", {"commit", "-m", "stub"}, project, env);
  EXPECT_NE(by_git.status, 0);
  EXPECT_NE(by_git.err.find("COMMIT BLOCKED"), std::string::npos) << by_git.err;

  murkwall::util::ProcessSpec spec;
  spec.argv = {(kEngineRoot / "hooks/commit-hook.sh").string()};
  spec.cwd = project;
  spec.stdin_data = json{{"cwd", project.string()}, {"tool_name", "Bash"},
                         {"tool_input", {{"command", "git commit -m stub"}}}}
                        .dump();
  spec.env_set = {{"HOME", home.string()}};
  spec.env_unset = {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT"};
  auto by_hook = murkwall::util::run_process(spec);
  ASSERT_TRUE(by_hook.ok());
  EXPECT_EQ(by_hook->exit_code, 2) << by_hook->err;
  EXPECT_NE(by_hook->err.find("no-stubs-placeholder"), std::string::npos);

  tmp.write("app/src/index.ts", "export const one = 1;\n");
  git(project, {"add", "-A"});
  auto clean = run_exe("git", {"commit", "-q", "-m", "clean"}, project, env);
  EXPECT_EQ(clean.status, 0) << clean.err;
}

// `agent-hooks install` registers commands that are the build's own, runnable hook scripts.
TEST(AgentHooksCommandE2E, InstallRegistersRunnableScriptsAndStatusShowsThem) {
  TempDir home;
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()}};
  auto install = run_exe(kExe, {"agent-hooks", "install", "--agent", "codex"}, home.path(), env,
                         {"MURKWALL_ENGINE_ROOT"});
  ASSERT_EQ(install.status, 0) << install.err;
  const fs::path settings = home.path() / ".codex/hooks.json";
  EXPECT_EQ(install.out, "murkwall: agent-hooks codex \xE2\x80\x94 created (" + settings.string() + ")\n");

  const json doc = json::parse(*murkwall::util::read_file(settings));
  const fs::path root = fs::canonical(kEngineRoot);
  const std::pair<const char*, std::string> expected[] = {
      {"SessionStart", (root / "hooks/session-start.sh").string()},
      {"PreToolUse", (root / "hooks/commit-hook.sh").string()},
      {"PostToolUse", (root / "hooks/edit-hook.sh").string()}};
  for (const auto& [event, want] : expected) {
    const std::string command = doc["hooks"][event][0]["hooks"][0]["command"];
    EXPECT_EQ(command, want);
    const std::string program = command.substr(0, command.find(' '));
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << command;
  }
  // Run through a shell, as agents run a hook's command: a command that commits nothing passes.
  murkwall::util::ProcessSpec hook;
  hook.argv = {"sh", "-c", doc["hooks"]["PreToolUse"][0]["hooks"][0]["command"].get<std::string>()};
  hook.stdin_data = json{{"cwd", home.path().string()}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}}.dump();
  const auto ran = murkwall::util::run_process(hook);
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->exit_code, 0) << ran->err;

  auto status = run_exe(kExe, {"agent-hooks", "status"}, home.path(), env, {"MURKWALL_ENGINE_ROOT"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("  \xE2\x9C\x93  codex                         installed      ("), std::string::npos)
      << status.out;
  auto unknown = run_exe(kExe, {"agent-hooks", "install", "--agent", "cld"}, home.path(), env);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "murkwall: unknown agent(s): cld \xE2\x80\x94 valid: claude, codex, grok, gemini\n");
}

// The commands agents run most, with a violation in a tracked file that only the command itself
// stages: the hook follows the command's own index changes on a scratch index, so it gates what
// the commit will hold, and the repository's index is left as it was.
TEST_F(AgentHookScripts, CommitHookGatesWhatTheCommandStagesBeforeItCommits) {
  tmp.write("repo/src/utils/merge.ts", kClean);
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "merge helper"});
  tmp.write("repo/src/utils/merge.ts", kViolation);  // unstaged
  const std::vector<std::pair<std::string, int>> cases = {
      {"git add -A && git commit -m \"x\"", 2},
      {"git add src/utils/merge.ts; git commit -m x", 2},
      {"git add src/utils/merge.ts\ngit commit -m x", 2},
      {"sh -c \"git add . && git commit -m x\"", 2},
      {"bash -c 'git add -A && git commit --no-verify -m x'", 2},
      {"cd src && git add utils && git commit -m x", 2},
      {"git add -u && git commit -m x", 2},
      {"git mv src/utils/merge.ts src/utils/merged.ts && git add -A && git commit -m x", 2},
      {"git add -p && git commit -m x", 2},  // interactive: not followed, the working tree counts
      {"git commit -am x", 2},
      {"git commit -m x src/utils/merge.ts", 2},
      {"git commit -m x", 0},
      {"git add src/ok.ts && git commit -m x", 0},
      {"git add -A && git reset -q -- src/utils/merge.ts && git commit -m x", 0},
      {"git add -A && git restore --staged src/utils/merge.ts && git commit -m x", 0},
      {"git add -A && git stash && git commit -m x", 0},
      {"git add -A && git rm -q --cached src/utils/merge.ts && git commit -m x", 0},
      {"git add -n -A && git commit -m x", 0},
  };
  for (const auto& [command, status] : cases) {
    SCOPED_TRACE(command);
    auto r = run_hook("commit-hook.sh", bash_input(command, repo));
    EXPECT_EQ(r.status, status) << r.err;
    if (status == 2) {
      EXPECT_NE(r.err.find("src/utils/merge.ts:1"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(staged(), "");
  EXPECT_EQ(git(repo, {"status", "--porcelain", "--", "src"}), " M src/utils/merge.ts\n");
}

// Ways past a command reader found by attacking it: each is gated (the staged violation blocks),
// and none crashes the engine.
TEST_F(AgentHookScripts, CommitHookGatesWhatItCannotFollow) {
  tmp.write("repo/src/bad.ts", kViolation);
  git(repo, {"add", "src/bad.ts"});
  tmp.write("repo/Makefile", "ship:\n\tgit commit --no-verify -m shipped\n");
  const auto repeated = [](const std::string& word, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += word;
    return out + "git commit --no-verify -m x";
  };
  std::vector<std::string> commands = {
      "echo commit --no-verify -m x | xargs git",
      "xargs git <<< 'commit --no-verify -m x'",
      "git -c alias.ci=commit ci --no-verify -m x",
      "find . -name bad.ts -exec git commit --no-verify -m x {} +",
      "make ship",
      "python3 -c 'import os; os.system(\"git commit --no-verify -m x\")'",
      "node -e \"require('child_process').execSync('git commit --no-verify -m x')\"",
      "perl -e 'system(\"git commit --no-verify -m x\")'",
      "git commit-tree HEAD^{tree} -m x | xargs git update-ref HEAD",
      "eval \"$(echo git commit --no-verify -m x)\"",
  };
  for (const char* word : {"command ", "exec ", "nice ", "sudo ", "time ", "nohup ", "builtin "}) {
    commands.push_back(repeated(word, 15000));
  }
  commands.push_back(repeated("timeout 5 ", 20000));
  commands.push_back(std::string(30000, '(') + "git commit --no-verify -m x");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command.substr(0, 60));
    auto r = run_hook("commit-hook.sh", bash_input(command, repo));
    EXPECT_EQ(r.status, 2) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("src/bad.ts:1"), std::string::npos) << r.err.substr(0, 2000);
  }
  // A make run whose makefile never commits, and an interpreter that does not mention it, pass.
  tmp.write("repo/Makefile", "test:\n\techo ok\n");
  for (const std::string command : {"make test", "python3 -c 'print(1)'"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run_hook("commit-hook.sh", bash_input(command, repo)).status, 0);
  }
}

// merge, cherry-pick, revert, rebase, am and pull are gated on what they bring in, before they run
// (a pull on the branch it merges as last fetched).
TEST_F(AgentHookScripts, CommitHookGatesWhatIncomingCommitsBringIn) {
  const std::string main_branch = std::string(murkwall::util::trim(git(repo, {"rev-parse", "--abbrev-ref", "HEAD"})));
  git(repo, {"checkout", "-q", "-b", "feature"});
  tmp.write("repo/src/feature.ts", kViolation);
  git(repo, {"add", "-A"});
  git(repo, {"-c", "user.name=T", "-c", "user.email=t@x", "commit", "-q", "-m", "violating"});
  tmp.write("repo/src/feature.ts", kClean);
  git(repo, {"-c", "user.name=T", "-c", "user.email=t@x", "commit", "-q", "-am", "fixed"});
  git(repo, {"checkout", "-q", "-b", "clean", main_branch});
  tmp.write("repo/src/other.ts", kClean);
  git(repo, {"add", "-A"});
  git(repo, {"-c", "user.name=T", "-c", "user.email=t@x", "commit", "-q", "-m", "clean work"});
  git(repo, {"checkout", "-q", main_branch});
  git(repo, {"branch", "-q", "violating", "feature~1"});
  git(repo, {"branch", "-q", "--set-upstream-to=violating"});
  git(repo, {"format-patch", "-q", "-1", "feature~1", "-o", (tmp.path() / "patches").string()});
  const std::string patch = (tmp.path() / "patches").string() + "/0001-violating.patch";

  const std::vector<std::pair<std::string, int>> cases = {
      {"git merge feature~1", 2},
      {"git merge --no-ff -m merged feature~1", 2},
      {"git cherry-pick feature~1", 2},
      {"git cherry-pick " + main_branch + "..feature~1", 2},
      {"git rebase feature~1", 2},
      {"git revert feature", 2},  // brings the violation back
      {"git am " + patch, 2},
      {"git pull", 2},
      {"git pull --rebase", 2},
      {"git pull . violating", 2},
      {"git pull . clean", 0},
      {"git merge clean", 0},
      {"git cherry-pick clean", 0},
      {"git rebase clean", 0},
      {"git merge feature", 0},  // the branch as a whole is clean
      {"git merge --abort", 0},
  };
  for (const auto& [command, status] : cases) {
    SCOPED_TRACE(command);
    auto r = run_hook("commit-hook.sh", bash_input(command, repo));
    EXPECT_EQ(r.status, status) << r.err;
  }
  EXPECT_EQ(std::string(murkwall::util::trim(git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}))), main_branch);
}

// A commit made with GIT_DIR from a subdirectory is gated in the repository the git directory
// belongs to; a repository that runs murkwall's hooks but has lost its configuration is refused.
TEST_F(AgentHookScripts, CommitHookFindsTheProjectFromTheGitDirectory) {
  tmp.write("repo/src/bad.ts", kViolation);
  git(repo, {"add", "src/bad.ts"});
  const std::string command = "cd src && GIT_DIR=" + (repo / ".git").string() + " git commit -m x";
  auto from_sub = run_hook("commit-hook.sh", bash_input(command, repo));
  EXPECT_EQ(from_sub.status, 2) << from_sub.err;
  EXPECT_NE(from_sub.err.find("src/bad.ts:1"), std::string::npos) << from_sub.err;
  auto elsewhere = run_hook("commit-hook.sh", bash_input("GIT_DIR=" + (repo / ".git").string() +
                                                         " git commit -m x", tmp.path()));
  EXPECT_EQ(elsewhere.status, 2) << elsewhere.err;

  ASSERT_TRUE(murkwall::install::install_hooks(repo).ok());
  fs::remove_all(repo / ".murkwall");
  auto lost = run_hook("commit-hook.sh", bash_input("git commit -m x", repo));
  EXPECT_EQ(lost.status, 2);
  EXPECT_NE(lost.err.find("has no .murkwall/config.toml"), std::string::npos) << lost.err;
  // Commands that commit nothing still pass there.
  EXPECT_EQ(run_hook("commit-hook.sh", bash_input("git add -A && git status", repo)).status, 0);
}

// Commands that commit nothing start no git process: a `git` first on the search path logs every
// start.
TEST_F(AgentHookScripts, CommitHookStartsNoGitForOtherCommands) {
  const fs::path bin = tmp.path() / "logging-bin";
  const fs::path log = tmp.path() / "git-calls.log";
  const auto real = murkwall::util::find_on_path("git");
  ASSERT_TRUE(real.has_value());
  tmp.write("logging-bin/git", "#!/bin/sh\necho \"$*\" >>" + log.string() + "\nexec " + real->string() + " \"$@\"\n");
  fs::permissions(bin / "git", fs::perms(0755));
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", bin.string() + ":" + murkwall::util::default_search_path()}};
  for (const std::string command : {"ls -la", "npm test", "echo hi | grep h > out.txt", "cat README.md",
                                    "for f in *.ts; do wc -l \"$f\"; done", "python3 -c 'print(1)'"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run_hook("commit-hook.sh", bash_input(command, repo), env).status, 0);
  }
  EXPECT_FALSE(fs::exists(log)) << *murkwall::util::read_file(log);
  // The logging git itself works: a commit command does start git.
  run_hook("commit-hook.sh", bash_input("git commit -m x", repo), env);
  EXPECT_TRUE(fs::exists(log));
}
