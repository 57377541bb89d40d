#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/hooks.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

using murkwall::install::compute_hook_text;
using murkwall::install::hook_install_message;
using murkwall::install::HookOutcome;
using murkwall::install::install_hooks;
using murkwall::install::kHookBlock;
using murkwall::testing::git;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;
namespace util = murkwall::util;

namespace {

const std::string kBlock(kHookBlock);
const std::string kFresh = "#!/usr/bin/env bash\n" + kBlock + "\n";

std::string read(const fs::path& p) { return util::read_file(p).value(); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

/// A fresh repository in its own temporary directory.
struct Repo {
  TempDir tmp;
  fs::path dir() const { return tmp.path(); }
  Repo() { git(dir(), {"init", "-q"}); }
  fs::path default_hook() const { return dir() / ".git" / "hooks" / "pre-commit"; }
};

}  // namespace

TEST(HookBlock, IsTheGateBetweenItsMarkers) {
  const std::vector<std::string> lines = util::split(kBlock, '\n');
  const std::vector<std::string> expected = {
      "# murkwall-hook v1 BEGIN",
      "MURKWALL_ROOT=$(git rev-parse --show-toplevel 2>/dev/null)",
      R"(if [ -n "$MURKWALL_ROOT" ] && [ -f "$MURKWALL_ROOT/.murkwall/config.toml" ]; then)",
      "  MURKWALL_ENGINE=${MURKWALL_BIN:-}",
      R"(  if [ -z "$MURKWALL_ENGINE" ] && [ -f "$MURKWALL_ROOT/node_modules/.bin/murkwall" ] && )"
      R"([ -x "$MURKWALL_ROOT/node_modules/.bin/murkwall" ]; then)",
      R"(    MURKWALL_ENGINE="$MURKWALL_ROOT/node_modules/.bin/murkwall")",
      "  fi",
      R"(  if [ -z "$MURKWALL_ENGINE" ]; then MURKWALL_ENGINE=$(command -v murkwall 2>/dev/null) || MURKWALL_ENGINE=; fi)",
      R"(  if [ -z "$MURKWALL_ENGINE" ]; then)",
      "    echo \"murkwall: engine not found on PATH (install murkwall or set MURKWALL_BIN) \xE2\x80\x94 commit "
      "BLOCKED\" >&2",
      "    exit 1",
      "  fi",
      R"(  "$MURKWALL_ENGINE" --staged --config "$MURKWALL_ROOT/.murkwall/config.toml" || exit 1)",
      "fi",
      "# murkwall-hook v1 END",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(kBlock.find('\\'), std::string::npos);
}

TEST(HookText, PlacesTheBlock) {
  const std::string v0 = "# murkwall-hook v0 BEGIN\nold line\n# murkwall-hook v0 END\n";
  const std::string hyphen = "  # murk-wall-hook v1 BEGIN\nold\n# murk-wall-hook v1 END trailing words\n";
  const std::string edited_v1 = "# murkwall-hook v1 BEGIN\nedited\n# murkwall-hook v1 END\n";
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no hook", std::nullopt, kFresh},
      {"empty hook", std::string(""), kFresh},
      {"white space only", std::string(" \n\t\n"), kFresh},
      {"only an old block", v0, kFresh},
      {"shebang and a command", std::string("#!/bin/sh\nnpm test\n"), "#!/bin/sh\nnpm test\n" + kBlock + "\n"},
      {"no final newline", std::string("#!/bin/sh\nnpm test"), "#!/bin/sh\nnpm test\n" + kBlock + "\n"},
      {"several final newlines", std::string("#!/bin/sh\nnpm test\n\n\n"), "#!/bin/sh\nnpm test\n" + kBlock + "\n"},
      {"exec line last", std::string("#!/bin/sh\necho hi\nexec lint \"$@\"\n"),
       "#!/bin/sh\necho hi\n" + kBlock + "\nexec lint \"$@\"\n"},
      {"indented exec, no final newline", std::string("#!/bin/sh\n  exec lint"),
       "#!/bin/sh\n" + kBlock + "\n  exec lint"},
      {"first of two exec lines", std::string("exec a\nexec b\n"), kBlock + "\nexec a\nexec b\n"},
      {"exec needs a space", std::string("#!/bin/sh\nexecute\n"), "#!/bin/sh\nexecute\n" + kBlock + "\n"},
      {"version-0 block", "#!/bin/sh\n" + v0 + "echo after\n", "#!/bin/sh\necho after\n" + kBlock + "\n"},
      {"hyphenated block, indented", "#!/bin/sh\n" + hyphen + "echo after\n",
       "#!/bin/sh\necho after\n" + kBlock + "\n"},
      {"two blocks", "#!/bin/sh\n" + v0 + "echo mid\n" + edited_v1 + "echo end\n",
       "#!/bin/sh\necho mid\necho end\n" + kBlock + "\n"},
      {"block before exec stays before exec", "#!/bin/sh\n" + edited_v1 + "exec x\n",
       "#!/bin/sh\n" + kBlock + "\nexec x\n"},
      {"dangling BEGIN", std::string("#!/bin/sh\necho a\n# murkwall-hook v1 BEGIN\nhalf\nexec lost\n"),
       "#!/bin/sh\necho a\n" + kBlock + "\n"},
      {"complete block, then dangling", "#!/bin/sh\n" + v0 + "echo a\n# murkwall-hook v2 BEGIN\nrest",
       "#!/bin/sh\necho a\n" + kBlock + "\n"},
      {"marker not at line start is not a block",
       std::string("echo '# murkwall-hook v1 BEGIN'\n"), "echo '# murkwall-hook v1 BEGIN'\n" + kBlock + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string once = compute_hook_text(c.existing);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(compute_hook_text(once), once) << "installing again must change nothing";
  }
}

TEST(HookText, LargeHookIsHandledWhole) {
  // A long hook must neither hit the matcher's step limit (leaving an old block behind) nor lose
  // the user's text after the block.
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "# step\necho line " + std::to_string(i) + "\n";
  const std::string existing = "#!/bin/sh\n# murkwall-hook v0 BEGIN\n" + body + "# murkwall-hook v0 END\n" + body;
  EXPECT_EQ(compute_hook_text(existing), "#!/bin/sh\n" + body + kBlock + "\n");
}

TEST(InstallHooks, FreshRepositoryCreatedThenUnchanged) {
  Repo repo;
  auto first = install_hooks(repo.dir());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->outcome, HookOutcome::Created);
  EXPECT_EQ(first->path, repo.default_hook());
  EXPECT_EQ(read(first->path), kFresh);
  EXPECT_EQ(mode_of(first->path), 0755u);
  EXPECT_EQ(hook_install_message(*first),
            "murkwall: pre-commit hook created (" + repo.default_hook().string() + ")");

  auto second = install_hooks(repo.dir());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->outcome, HookOutcome::Unchanged);
  EXPECT_EQ(read(second->path), kFresh);
  EXPECT_EQ(hook_install_message(*second),
            "murkwall: pre-commit hook unchanged (" + repo.default_hook().string() + ")");
}

TEST(InstallHooks, OutcomesForExistingHooks) {
  struct Case {
    const char* name;
    std::string existing;
    HookOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"user hook", "#!/bin/sh\nnpm test\n", HookOutcome::Appended},
      {"user hook ending in exec", "#!/bin/sh\necho hi\nexec other-hook \"$@\"\n", HookOutcome::Appended},
      {"older block", "#!/bin/sh\n# murkwall-hook v0 BEGIN\nx\n# murkwall-hook v0 END\n", HookOutcome::Appended},
      {"hyphenated block", "#!/bin/sh\n# murk-wall-hook v1 BEGIN\nx\n# murk-wall-hook v1 END\n",
       HookOutcome::Appended},
      {"edited current block", "#!/bin/sh\n# murkwall-hook v1 BEGIN\nedited\n# murkwall-hook v1 END\n",
       HookOutcome::Updated},
      {"dangling current BEGIN", "#!/bin/sh\n# murkwall-hook v1 BEGIN\n", HookOutcome::Updated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.tmp.write(".git/hooks/pre-commit", c.existing);
    auto r = install_hooks(repo.dir());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->outcome, c.outcome);
    EXPECT_EQ(read(r->path), compute_hook_text(c.existing));
    auto again = install_hooks(repo.dir());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->outcome, HookOutcome::Unchanged);
  }
}

TEST(InstallHooks, ExistingHookKeepsItsModeAndBecomesExecutable) {
  struct Case {
    mode_t before;
    mode_t after;
    bool same_text;  // already holds the current block
  };
  const std::vector<Case> cases = {
      {0644, 0755, false}, {0600, 0700, false}, {0640, 0750, false},
      {0700, 0700, false}, {0644, 0755, true},  {0755, 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Repo repo;
    const fs::path hook = repo.tmp.write(".git/hooks/pre-commit", c.same_text ? kFresh : "#!/bin/sh\necho hi\n");
    ASSERT_EQ(::chmod(hook.c_str(), c.before), 0);
    auto r = install_hooks(repo.dir());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->outcome, c.same_text ? HookOutcome::Unchanged : HookOutcome::Appended);
    EXPECT_EQ(mode_of(hook), c.after);
  }
}

TEST(InstallHooks, CreatedHookFollowsTheUmask) {
  Repo repo;
  const mode_t old = ::umask(077);
  auto r = install_hooks(repo.dir());
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(mode_of(r->path), 0700u);
}

TEST(InstallHooks, HooksPathFromConfiguration) {
  Repo repo;
  git(repo.dir(), {"config", "core.hooksPath", ".githooks"});
  auto r = install_hooks(repo.dir());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->outcome, HookOutcome::Created);
  EXPECT_EQ(r->path, repo.dir() / ".githooks" / "pre-commit");
  EXPECT_EQ(read(r->path), kFresh);

  TempDir elsewhere;
  const fs::path absolute = elsewhere.path() / "deep" / "hooks";
  git(repo.dir(), {"config", "core.hooksPath", absolute.string()});
  auto abs = install_hooks(repo.dir());
  ASSERT_TRUE(abs.ok()) << abs.error();
  EXPECT_EQ(abs->path, absolute / "pre-commit");
  EXPECT_TRUE(util::is_file(absolute / "pre-commit"));
}

TEST(InstallHooks, SubdirectoryOfTheWorkTreeUsesTheRepositoryGitDir) {
  Repo repo;
  fs::create_directories(repo.dir() / "pkg" / "app");
  auto r = install_hooks(repo.dir() / "pkg" / "app");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::equivalent(r->path, repo.default_hook()));
}

TEST(InstallHooks, Errors) {
  TempDir plain;  // not inside any repository
  auto not_repo = install_hooks(plain.path());
  ASSERT_FALSE(not_repo.ok());
  EXPECT_EQ(not_repo.error(), "tool: git rev-parse --git-dir failed (not a git repository?)");

  auto missing = install_hooks(plain.path() / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "tool: git rev-parse --git-dir: No such file or directory");

  // A file where the hooks directory should be.
  Repo repo;
  const fs::path blocker = repo.tmp.write("blocker", "x");
  git(repo.dir(), {"config", "core.hooksPath", "blocker/hooks"});
  auto blocked = install_hooks(repo.dir());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(),
            "io: create hooks dir " + (blocker / "hooks").string() + ": Not a directory");
}

TEST(InstallHooks, NonUtf8HookIsLeftAlone) {
  Repo repo;
  const std::string bytes = "#!/bin/sh\necho \xff\xfe\n";
  const fs::path hook = repo.tmp.write(".git/hooks/pre-commit", bytes);
  ASSERT_EQ(::chmod(hook.c_str(), 0644), 0);
  auto r = install_hooks(repo.dir());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "io: read " + hook.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read(hook), bytes);
  EXPECT_EQ(mode_of(hook), 0644u);
}

TEST(InstallHooks, DirectoryInTheHooksPlaceFailsCleanly) {
  Repo repo;
  const fs::path hook = repo.default_hook();
  fs::create_directories(hook / "inner");
  auto r = install_hooks(repo.dir());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "io: open " + hook.string() + ": Is a directory");
  EXPECT_TRUE(util::is_dir(hook / "inner"));
  // No temporary file is left behind in the hooks directory.
  for (const auto& entry : fs::directory_iterator(hook.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".pre-commit"), std::string::npos) << entry.path();
}

TEST(InstallHooks, UnwritableHooksDirectoryKeepsTheOldHook) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through directory permissions";
  Repo repo;
  const fs::path hook = repo.tmp.write(".git/hooks/pre-commit", "#!/bin/sh\necho mine\n");
  ASSERT_EQ(::chmod(hook.parent_path().c_str(), 0555), 0);
  auto r = install_hooks(repo.dir());
  ::chmod(hook.parent_path().c_str(), 0755);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "io: open " + hook.string() + ": Permission denied");
  EXPECT_EQ(read(hook), "#!/bin/sh\necho mine\n");
}

TEST(InstallHooks, SymbolicLinkIsReplacedAndItsTargetKept) {
  Repo repo;
  const fs::path target = repo.tmp.write("scripts/pre-commit", "#!/bin/sh\necho tracked\n");
  fs::create_directories(repo.default_hook().parent_path());
  fs::create_symlink(target, repo.default_hook());
  auto r = install_hooks(repo.dir());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->outcome, HookOutcome::Created);
  EXPECT_FALSE(fs::is_symlink(repo.default_hook()));
  EXPECT_EQ(read(repo.default_hook()), kFresh);
  EXPECT_EQ(read(target), "#!/bin/sh\necho tracked\n");
}

namespace {

/// Runs `git commit` in `dir` with the given extra environment; returns (exit code, stderr).
std::pair<int, std::string> commit(const fs::path& dir, std::vector<std::pair<std::string, std::string>> env,
                                   std::vector<std::string> unset = {}) {
  util::ProcessSpec spec;
  spec.argv = {"git", "-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m", "change"};
  spec.cwd = dir;
  spec.env_set = std::move(env);
  spec.env_unset = std::move(unset);
  auto r = util::run_process(spec);
  EXPECT_TRUE(r.ok());
  return {r->exit_code, r->err};
}

}  // namespace

TEST(InstallHooks, InstalledBlockGatesRealCommits) {
  Repo repo;
  ASSERT_TRUE(install_hooks(repo.dir()).ok());
  TempDir bin;
  // Stand-in engines: one records its arguments and passes, one blocks.
  const fs::path pass = bin.write("pass", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\nexit 0\n");
  const fs::path block = bin.write("block", "#!/bin/sh\necho blocked-by-gate >&2\nexit 1\n");
  ::chmod(pass.c_str(), 0755);
  ::chmod(block.c_str(), 0755);

  // Without a configuration the gate stays out of the way, even with a blocking engine.
  repo.tmp.write("a.txt", "a\n");
  git(repo.dir(), {"add", "a.txt"});
  EXPECT_EQ(commit(repo.dir(), {{"MURKWALL_BIN", block.string()}}).first, 0);

  repo.tmp.write(".murkwall/config.toml", "");
  repo.tmp.write("b.txt", "b\n");
  git(repo.dir(), {"add", "b.txt"});
  const auto [blocked_code, blocked_err] = commit(repo.dir(), {{"MURKWALL_BIN", block.string()}});
  EXPECT_NE(blocked_code, 0);
  EXPECT_NE(blocked_err.find("blocked-by-gate"), std::string::npos);

  const auto [no_engine_code, no_engine_err] =
      commit(repo.dir(), {{"PATH", "/usr/bin:/bin"}}, {"MURKWALL_BIN"});
  EXPECT_NE(no_engine_code, 0);
  EXPECT_NE(no_engine_err.find("murkwall: engine not found on PATH (install murkwall or set MURKWALL_BIN) "
                               "\xE2\x80\x94 commit BLOCKED"),
            std::string::npos)
      << no_engine_err;

  EXPECT_EQ(commit(repo.dir(), {{"MURKWALL_BIN", pass.string()}}).first, 0);
  EXPECT_EQ(read(bin.path() / "args"),
            "--staged --config " + (repo.dir() / ".murkwall" / "config.toml").string() + "\n");
}

// The engine is looked for as MURKWALL_BIN, then the project's node_modules/.bin/murkwall (an npm
// install, usually a link into the package), then the search path.
TEST(InstallHooks, InstalledBlockFindsTheProjectsNpmEngine) {
  Repo repo;
  ASSERT_TRUE(install_hooks(repo.dir()).ok());
  repo.tmp.write(".murkwall/config.toml", "");
  const fs::path npm_engine = repo.tmp.write("node_modules/murkwall/bin/murkwall",
                                             "#!/bin/sh\necho npm-engine >&2\nexit 1\n");
  ::chmod(npm_engine.c_str(), 0755);
  fs::create_directories(repo.dir() / "node_modules/.bin");
  fs::create_symlink("../murkwall/bin/murkwall", repo.dir() / "node_modules/.bin/murkwall");
  TempDir bin;
  const fs::path on_path = bin.write("murkwall", "#!/bin/sh\necho path-engine >&2\nexit 1\n");
  const fs::path by_env = bin.write("by-env", "#!/bin/sh\necho env-engine >&2\nexit 1\n");
  ::chmod(on_path.c_str(), 0755);
  ::chmod(by_env.c_str(), 0755);
  repo.tmp.write("a.txt", "a\n");
  git(repo.dir(), {"add", "a.txt"});
  const std::string path = bin.path().string() + ":/usr/bin:/bin";

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    const char* ran;
  };
  const std::vector<Case> cases = {
      {"node_modules before PATH", {{"PATH", path}}, {"MURKWALL_BIN"}, "npm-engine"},
      {"empty MURKWALL_BIN counts as unset", {{"PATH", path}, {"MURKWALL_BIN", ""}}, {}, "npm-engine"},
      {"MURKWALL_BIN first", {{"PATH", path}, {"MURKWALL_BIN", by_env.string()}}, {}, "env-engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, err] = commit(repo.dir(), c.env, c.unset);
    EXPECT_NE(code, 0);
    EXPECT_NE(err.find(c.ran), std::string::npos) << err;
  }
  // Not executable: passed over for the search path.
  ::chmod(npm_engine.c_str(), 0644);
  const auto [code, err] = commit(repo.dir(), {{"PATH", path}}, {"MURKWALL_BIN"});
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("path-engine"), std::string::npos) << err;
}
