/*
 * Tests the pre-commit hook installer in two layers. compute_hook_text is checked as a pure text
 * transform: where the current block goes, how older, edited or unfinished blocks are removed, and
 * that a second run changes nothing. install_hooks is then run against real temporary git
 * repositories, covering outcomes, file modes, hooks-path resolution, exact error texts and husky
 * layouts. The last group makes real `git commit` runs through the installed block, with small
 * engine scripts chosen by MURKWALL_BIN, node_modules or PATH. Those tests install first, then
 * write .murkwall/config.toml, stage a change and commit.
 */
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

// Held as std::string so it can be joined with + when building expected texts.
const std::string kBlock(kHookBlock);
// The whole hook expected when there is no user content to keep. It is also used as the content of
// a hook that already holds the current block.
const std::string kFresh = "#!/usr/bin/env bash\n" + kBlock + "\n";

// Unwraps without checking, so callers only read files the test expects to exist.
std::string read(const fs::path& p) { return util::read_file(p).value(); }

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. If stat fails, st stays zeroed and 0 is returned.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The 07777 mask drops the file-type bits so the result compares directly with values like 0755.
  return st.st_mode & 07777;
}

/// A fresh repository in its own temporary directory.
struct Repo {
  TempDir tmp;
  fs::path dir() const { return tmp.path(); }
  // `git init` runs in the constructor body, after tmp has been built, so the directory exists by
  // then.
  Repo() { git(dir(), {"init", "-q"}); }
  // The hook location used when core.hooksPath is not configured.
  fs::path default_hook() const { return dir() / ".git" / "hooks" / "pre-commit"; }
  fs::path merge_hook() const { return dir() / ".git" / "hooks" / "pre-merge-commit"; }
};

}  // namespace

// Fixes the block's outer contract. Its first command saves $?, and its last command restores it,
// so the block does not change the status left by earlier commands.
TEST(HookBlock, IsMarkedPlainShell) {
  const std::vector<std::string> lines = util::split(kBlock, '\n');
  // Guarantees that lines[1] and lines[size-2] below are in range.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "# murkwall-hook v1 BEGIN");
  EXPECT_EQ(lines[1], "MURKWALL_STATUS=$?");
  // Running exit in a subshell sets $? without ending the hook, so a block placed last still
  // leaves the user's status.
  EXPECT_EQ(lines[lines.size() - 2], "(exit \"$MURKWALL_STATUS\")");
  EXPECT_EQ(lines.back(), "# murkwall-hook v1 END");
  // No backslashes means no line continuations or escapes that sh and bash could read differently.
  EXPECT_EQ(kBlock.find('\\'), std::string::npos);
  // Pins the exact message and `exit 1` shown when no engine can be found; the commit test further
  // down expects the same text.
  EXPECT_NE(kBlock.find("    echo \"murkwall: engine not found on PATH (install murkwall or set MURKWALL_BIN) "
                        "\xE2\x80\x94 commit BLOCKED\" >&2\n    exit 1\n"),
            std::string::npos);
  // It parses as POSIX sh (dash) and as bash: hooks of either kind receive it.
  TempDir tmp;
  const fs::path script = tmp.write("block.sh", kBlock + "\n");
  // `-n` parses without running, so this checks syntax under both shells with no side effects.
  for (const char* shell : {"sh", "bash"}) {
    util::ProcessSpec spec;
    spec.argv = {shell, "-n", script.string()};
    auto r = util::run_process(spec);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0) << shell << ": " << r->err;
  }
}

TEST(HookText, PlacesTheBlock) {
  // Three prior forms: an older version, a hyphenated spelling with indentation and words after
  // END, and a current-version block with an edited body.
  const std::string v0 = "# murkwall-hook v0 BEGIN\nold line\n# murkwall-hook v0 END\n";
  const std::string hyphen = "  # murk-wall-hook v1 BEGIN\nold\n# murk-wall-hook v1 END trailing words\n";
  const std::string edited_v1 = "# murkwall-hook v1 BEGIN\nedited\n# murkwall-hook v1 END\n";
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::string expected;
  };
  // The block is normally appended after the user's text, with trailing newlines collapsed to one.
  // It goes before the first top-level exec or exit instead, because nothing after those lines
  // would run. An indented exec still counts, but an indented exit is treated as conditional.
  // Every existing block is removed. A BEGIN with no END drops everything after it. Example:
  // "#!/bin/sh\necho hi\nexec lint" gives "#!/bin/sh\necho hi\n" + block + "\nexec lint".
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
      {"top-level exit last", std::string("#!/bin/sh\nnpm test\nexit 0\n"),
       "#!/bin/sh\nnpm test\n" + kBlock + "\nexit 0\n"},
      {"exit with a status variable", std::string("#!/bin/sh\nrun\nc=$?\nexit $c"),
       "#!/bin/sh\nrun\nc=$?\n" + kBlock + "\nexit $c"},
      {"bare exit", std::string("#!/bin/sh\nrun\nexit\n"), "#!/bin/sh\nrun\n" + kBlock + "\nexit\n"},
      {"indented exit is conditional", std::string("#!/bin/sh\nif x; then\n  exit 1\nfi\n"),
       "#!/bin/sh\nif x; then\n  exit 1\nfi\n" + kBlock + "\n"},
      {"exit needs a word boundary", std::string("#!/bin/sh\nexitcode=1\n"), "#!/bin/sh\nexitcode=1\n" + kBlock + "\n"},
      {"marker not at line start is not a block",
       std::string("echo '# murkwall-hook v1 BEGIN'\n"), "echo '# murkwall-hook v1 BEGIN'\n" + kBlock + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes the optional as given, so "no hook" (nullopt) and "empty hook" both take the same
    // path to kFresh.
    const std::string once = compute_hook_text(c.existing);
    EXPECT_EQ(once, c.expected);
    // Feeding the result back must return it unchanged; install_hooks relies on this to report
    // Unchanged.
    EXPECT_EQ(compute_hook_text(once), once) << "installing again must change nothing";
  }
}

TEST(HookText, LargeHookIsHandledWhole) {
  // A long hook must neither hit the matcher's step limit (leaving an old block behind) nor lose
  // the user's text after the block.
  std::string body;
  // Around 2 MB per copy. The old block wraps one copy and a second copy follows it, so dropping
  // or keeping the wrong part shows up in the comparison.
  for (int i = 0; i < 100000; ++i) body += "# step\necho line " + std::to_string(i) + "\n";
  const std::string existing = "#!/bin/sh\n# murkwall-hook v0 BEGIN\n" + body + "# murkwall-hook v0 END\n" + body;
  // Only the copy inside the v0 markers disappears; the copy after END survives, and the block
  // goes at the end.
  EXPECT_EQ(compute_hook_text(existing), "#!/bin/sh\n" + body + kBlock + "\n");
}

TEST(InstallHooks, FreshRepositoryCreatedThenUnchanged) {
  Repo repo;
  // One call writes both pre-commit and pre-merge-commit. The result's path names the pre-commit
  // hook, and the message has one line per hook.
  auto first = install_hooks(repo.dir());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->outcome, HookOutcome::Created);
  EXPECT_EQ(first->path, repo.default_hook());
  EXPECT_EQ(read(first->path), kFresh);
  EXPECT_EQ(mode_of(first->path), 0755u);
  EXPECT_EQ(hook_install_message(*first),
            "murkwall: pre-commit hook created (" + repo.default_hook().string() + ")\n" +
                "murkwall: pre-merge-commit hook created (" + repo.merge_hook().string() + ")");
  EXPECT_EQ(read(repo.merge_hook()), kFresh);
  EXPECT_EQ(mode_of(repo.merge_hook()), 0755u);

  // A second install on the same content must report Unchanged for both hooks.
  auto second = install_hooks(repo.dir());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->outcome, HookOutcome::Unchanged);
  EXPECT_EQ(read(second->path), kFresh);
  EXPECT_EQ(hook_install_message(*second),
            "murkwall: pre-commit hook unchanged (" + repo.default_hook().string() + ")\n" +
                "murkwall: pre-merge-commit hook unchanged (" + repo.merge_hook().string() + ")");
}

TEST(InstallHooks, OutcomesForExistingHooks) {
  struct Case {
    const char* name;
    std::string existing;
    HookOutcome outcome;
  };
  // Appended when no current-version block is present, including when older or hyphenated blocks
  // are replaced. Updated when a current-version block exists but differs, even one that is
  // unfinished.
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
    // The file on disk must match compute_hook_text of the old content, so both paths share one
    // transform.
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
  // Execute is added wherever read is set: 0644 becomes 0755, 0600 becomes 0700 and 0640 becomes
  // 0750. Modes like 0700 stay as they are. The fix also applies when the text is already current:
  // the outcome is Unchanged, but 0644 still becomes 0755.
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
  // The umask is set just before the call because it masks the mode of the newly created file. It
  // is restored right after, before any ASSERT can return early, so later tests run under the old
  // mask.
  const mode_t old = ::umask(077);
  auto r = install_hooks(repo.dir());
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(mode_of(r->path), 0700u);
}

// A relative core.hooksPath resolves against the work tree. An absolute one is used as it is, and
// missing directories such as deep/hooks are created.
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
  // equivalent compares the files themselves, so the check holds even if the two paths are spelled
  // differently.
  EXPECT_TRUE(fs::equivalent(r->path, repo.default_hook()));
}

TEST(InstallHooks, Errors) {
  TempDir plain;  // not inside any repository
  auto not_repo = install_hooks(plain.path());
  ASSERT_FALSE(not_repo.ok());
  // Errors carry a category prefix: "tool:" for the git lookup, "io:" for filesystem steps.
  EXPECT_EQ(not_repo.error(), "tool: git rev-parse --git-dir failed (not a git repository?)");

  // A working directory that does not exist makes the git call fail with the system's error text
  // instead of git's.
  auto missing = install_hooks(plain.path() / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "tool: git rev-parse --git-dir: No such file or directory");

  // A file where the hooks directory should be.
  Repo repo;
  // A regular file in the path means creating blocker/hooks fails with "Not a directory".
  const fs::path blocker = repo.tmp.write("blocker", "x");
  git(repo.dir(), {"config", "core.hooksPath", "blocker/hooks"});
  auto blocked = install_hooks(repo.dir());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(),
            "io: create hooks dir " + (blocker / "hooks").string() + ": Not a directory");
}

// Bytes that are not valid UTF-8 make the read fail. Content and mode must both stay as they were,
// so the failure comes before any write or chmod.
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
  // A non-empty directory in the hook's place cannot be opened or replaced; it must survive
  // untouched.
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
  // Root ignores the directory's missing write bit, so the failure this test needs would not
  // occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through directory permissions";
  Repo repo;
  const fs::path hook = repo.tmp.write(".git/hooks/pre-commit", "#!/bin/sh\necho mine\n");
  // The hook file stays writable, but the directory does not. The error below still names the hook
  // path.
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
  // The link's target text is not merged, so the outcome is Created and the result is exactly
  // kFresh, written as a regular file in the link's place.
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
  // Identity is passed with -c so the commit works without any user or global git configuration.
  spec.argv = {"git", "-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m", "change"};
  spec.cwd = dir;
  spec.env_set = std::move(env);
  spec.env_unset = std::move(unset);
  auto r = util::run_process(spec);
  EXPECT_TRUE(r.ok());
  // Returns the exit code and captured stderr; the hook's messages arrive on stderr.
  return {r->exit_code, r->err};
}

}  // namespace

TEST(InstallHooks, InstalledBlockGatesRealCommits) {
  Repo repo;
  ASSERT_TRUE(install_hooks(repo.dir()).ok());
  TempDir bin;
  // Stand-in engines: one records its arguments and passes, one blocks.
  const fs::path pass = bin.write("pass", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\nexit 0\n");
  // Each script exits with a fixed status. The pass script writes its arguments to an args file
  // beside itself.
  const fs::path block = bin.write("block", "#!/bin/sh\necho blocked-by-gate >&2\nexit 1\n");
  ::chmod(pass.c_str(), 0755);
  ::chmod(block.c_str(), 0755);

  // Without a configuration the gate stays out of the way, even with a blocking engine.
  repo.tmp.write("a.txt", "a\n");
  git(repo.dir(), {"add", "a.txt"});
  // No .murkwall/config.toml exists yet, so the block lets the commit through even though this
  // engine would block.
  EXPECT_EQ(commit(repo.dir(), {{"MURKWALL_BIN", block.string()}}).first, 0);

  // An empty file is enough: its presence alone turns the gate on.
  repo.tmp.write(".murkwall/config.toml", "");
  repo.tmp.write("b.txt", "b\n");
  git(repo.dir(), {"add", "b.txt"});
  const auto [blocked_code, blocked_err] = commit(repo.dir(), {{"MURKWALL_BIN", block.string()}});
  EXPECT_NE(blocked_code, 0);
  EXPECT_NE(blocked_err.find("blocked-by-gate"), std::string::npos);

  // MURKWALL_BIN is unset and PATH keeps only system directories, so the lookup is meant to find
  // no engine and take the blocking branch.
  const auto [no_engine_code, no_engine_err] =
      commit(repo.dir(), {{"PATH", "/usr/bin:/bin"}}, {"MURKWALL_BIN"});
  EXPECT_NE(no_engine_code, 0);
  EXPECT_NE(no_engine_err.find("murkwall: engine not found on PATH (install murkwall or set MURKWALL_BIN) "
                               "\xE2\x80\x94 commit BLOCKED"),
            std::string::npos)
      << no_engine_err;

  EXPECT_EQ(commit(repo.dir(), {{"MURKWALL_BIN", pass.string()}}).first, 0);
  // The engine receives --staged and the absolute path of the project's config file.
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
  // A relative link, resolved from node_modules/.bin, like the ones an npm install creates.
  fs::create_symlink("../murkwall/bin/murkwall", repo.dir() / "node_modules/.bin/murkwall");
  TempDir bin;
  const fs::path on_path = bin.write("murkwall", "#!/bin/sh\necho path-engine >&2\nexit 1\n");
  const fs::path by_env = bin.write("by-env", "#!/bin/sh\necho env-engine >&2\nexit 1\n");
  ::chmod(on_path.c_str(), 0755);
  ::chmod(by_env.c_str(), 0755);
  repo.tmp.write("a.txt", "a\n");
  git(repo.dir(), {"add", "a.txt"});
  // The PATH engine sits first on the search path, so it would run if the node_modules step were
  // skipped.
  const std::string path = bin.path().string() + ":/usr/bin:/bin";

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    const char* ran;
  };
  // Every engine exits 1, so the commit always fails. Which engine ran is told by the name it
  // prints to stderr. An empty MURKWALL_BIN falls through to node_modules.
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

namespace {

/// A stand-in engine that records its arguments and the git variables it was given, then exits
/// with `status`.
fs::path recording_engine(const TempDir& bin, const std::string& name, int status) {
  // ${VAR:-} prints an empty value for an unset variable and stays valid under `set -u`. Example:
  // name "pass" with status 0 writes bin/pass.args, prints pass-ran and exits 0.
  const fs::path exe = bin.write(
      name, "#!/bin/sh\n{ echo \"$@\"; echo \"GIT_DIR=${GIT_DIR:-}\"; echo \"GIT_WORK_TREE=${GIT_WORK_TREE:-}\"; } > \"$(dirname "
            "\"$0\")/" + name + ".args\"\necho " + name + "-ran >&2\nexit " + std::to_string(status) + "\n");
  ::chmod(exe.c_str(), 0755);
  return exe;
}

}  // namespace

// The block is transparent to the status of the hook's earlier commands, and safe under `set -eu`.
TEST(InstallHooks, BlockKeepsTheStatusOfTheCommandsBeforeIt) {
  struct Case {
    const char* name;
    std::string hook;
  };
  // The user command fails while fail-marker exists. In the set -eu case that failure ends the
  // hook before the block runs. In the other cases, the block's saved status keeps the failure.
  const std::vector<Case> cases = {
      {"last command decides, no exit", "#!/bin/sh\necho user-hook\ntest ! -f fail-marker\n"},
      {"set -eu", "#!/bin/sh\nset -eu\necho user-hook\n[ ! -f fail-marker ] || false\n"},
      {"bash, exit with the status", "#!/bin/bash\nset -u\ntest ! -f fail-marker\nc=$?\nexit $c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    const fs::path hook = repo.tmp.write(".git/hooks/pre-commit", c.hook);
    ::chmod(hook.c_str(), 0755);
    ASSERT_TRUE(install_hooks(repo.dir()).ok());
    repo.tmp.write(".murkwall/config.toml", "");
    TempDir bin;
    const fs::path pass = recording_engine(bin, "pass", 0);
    repo.tmp.write("a.txt", "a\n");
    git(repo.dir(), {"add", "a.txt"});
    // Written after staging, so the marker is untracked and is not part of the commit.
    repo.tmp.write("fail-marker", "");
    // The engine passes, so a non-zero exit here can only come from the user's own command.
    EXPECT_NE(commit(repo.dir(), {{"MURKWALL_BIN", pass.string()}}).first, 0) << "the user's failure is kept";
    fs::remove(repo.dir() / "fail-marker");
    const auto [code, err] = commit(repo.dir(), {{"MURKWALL_BIN", pass.string()}});
    EXPECT_EQ(code, 0) << err;
    // The engine ran, so the block was reached and executed once the user's part succeeded.
    EXPECT_NE(err.find("pass-ran"), std::string::npos) << err;
  }
}

// `cd sub && GIT_DIR=/abs/.git git commit`: git takes the current directory for the work tree; the
// block finds the project from the git directory and tells the engine where the work tree is.
TEST(InstallHooks, BlockFindsTheProjectFromTheGitDirectory) {
  Repo repo;
  ASSERT_TRUE(install_hooks(repo.dir()).ok());
  repo.tmp.write(".murkwall/config.toml", "");
  repo.tmp.write("src/a.txt", "a\n");
  git(repo.dir(), {"add", "-A"});
  TempDir bin;
  const fs::path pass = recording_engine(bin, "pass", 0);
  const fs::path block = recording_engine(bin, "block", 1);
  const std::string git_dir = (repo.dir() / ".git").string();
  const std::string config = (repo.dir() / ".murkwall/config.toml").string();

  // Run from src with GIT_DIR set: the block must still find the project's config and run the
  // engine.
  const auto [blocked, blocked_err] = commit(repo.dir() / "src", {{"GIT_DIR", git_dir}, {"MURKWALL_BIN", block.string()}});
  EXPECT_NE(blocked, 0);
  EXPECT_NE(blocked_err.find("block-ran"), std::string::npos) << blocked_err;

  // An absolute and a relative GIT_DIR must both reach the engine as the same absolute git
  // directory, with the work tree root as GIT_WORK_TREE.
  for (const std::string& dir_value : {git_dir, std::string("../.git")}) {
    SCOPED_TRACE(dir_value);
    const auto [code, err] = commit(repo.dir() / "src", {{"GIT_DIR", dir_value}, {"MURKWALL_BIN", pass.string()}});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(read(bin.path() / "pass.args"), "--staged --config " + config + "\nGIT_DIR=" + git_dir +
                                                  "\nGIT_WORK_TREE=" + repo.dir().string() + "\n");
    // Each loop commits, so the file is changed and staged again; otherwise the next commit would
    // have nothing to commit.
    repo.tmp.write("src/a.txt", read(repo.dir() / "src/a.txt") + "more\n");
    git(repo.dir(), {"add", "-A"});
  }

  // core.worktree names the work tree: git already knows it, and so does the block.
  git(repo.dir(), {"config", "core.worktree", repo.dir().string()});
  const auto [code, err] = commit(repo.dir() / "src", {{"GIT_DIR", git_dir}, {"MURKWALL_BIN", pass.string()}});
  EXPECT_EQ(code, 0) << err;
  // Only the arguments line is checked here; the recorded git variables are not compared.
  EXPECT_NE(read(bin.path() / "pass.args").find("--staged --config " + config + "\n"), std::string::npos);
}

// A work tree without the configuration the index holds cannot be gated: the commit is blocked.
TEST(InstallHooks, BlockBlocksWhenTheIndexedConfigurationIsMissing) {
  Repo repo;
  ASSERT_TRUE(install_hooks(repo.dir()).ok());
  // The config is staged and committed first, so afterwards it is in the index.
  repo.tmp.write(".murkwall/config.toml", "");
  git(repo.dir(), {"add", "-A"});
  TempDir bin;
  const fs::path pass = recording_engine(bin, "pass", 0);
  ASSERT_EQ(commit(repo.dir(), {{"MURKWALL_BIN", pass.string()}}).first, 0);

  fs::remove(repo.dir() / ".murkwall/config.toml");
  repo.tmp.write("b.txt", "b\n");
  git(repo.dir(), {"add", "b.txt"});
  const auto [code, err] = commit(repo.dir(), {{"MURKWALL_BIN", pass.string()}});
  EXPECT_NE(code, 0);
  // The message gives the work tree in canonical form, so the expected text resolves the temporary
  // path the same way.
  EXPECT_NE(err.find("murkwall: .murkwall/config.toml is in the index but not in the work tree (" +
                     fs::canonical(repo.dir()).string() + ") \xE2\x80\x94 commit BLOCKED"),
            std::string::npos)
      << err;

  // Removed from the index as well: the project no longer uses the gate.
  git(repo.dir(), {"rm", "-q", "--cached", ".murkwall/config.toml"});
  EXPECT_EQ(commit(repo.dir(), {{"MURKWALL_BIN", pass.string()}}).first, 0);
}

// husky 9: core.hooksPath is its generated `.husky/_`; the gate goes into the tracked files that
// `_/<hook>` runs, and a block an older install left in `_` is removed.
TEST(InstallHooks, HuskyGetsTheTrackedHookFiles) {
  Repo repo;
  // The runner sources h from its own directory. Its missing final newline is added back when the
  // old block is removed.
  const std::string runner = "#!/usr/bin/env sh\n. \"$(dirname \"$0\")/h\"";
  repo.tmp.write(".husky/_/h", "#!/usr/bin/env sh\nexit 0\n");
  repo.tmp.write(".husky/_/pre-commit", runner + "\n" + kBlock + "\n");
  repo.tmp.write(".husky/pre-commit", "npm test\n");
  git(repo.dir(), {"config", "core.hooksPath", ".husky/_"});
  // A fixed umask makes the 0644 expectation below independent of the environment.
  const mode_t old = ::umask(022);
  auto r = install_hooks(repo.dir());
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path husky = repo.dir() / ".husky";
  EXPECT_EQ(r->manager, murkwall::install::HookManager::Husky);
  EXPECT_EQ(r->path, husky / "pre-commit");
  EXPECT_EQ(r->outcome, HookOutcome::Appended);
  // The block is added to the tracked user hook, not to the generated file in _.
  EXPECT_EQ(read(husky / "pre-commit"), "npm test\n" + kBlock + "\n");
  // A created husky hook gets no shebang and no execute bit, only the block.
  EXPECT_EQ(read(husky / "pre-merge-commit"), kBlock + "\n");
  EXPECT_EQ(mode_of(husky / "pre-merge-commit"), 0644u) << "a tracked file run by husky's sh";
  // The old block is removed from the generated runner, leaving its own text with one newline.
  EXPECT_EQ(read(husky / "_/pre-commit"), runner + "\n");
  EXPECT_EQ(hook_install_message(*r),
            "murkwall: pre-commit hook appended (" + (husky / "pre-commit").string() + ", run by husky)\n" +
                "murkwall: pre-merge-commit hook created (" + (husky / "pre-merge-commit").string() +
                ", run by husky)\nmurkwall: removed an old murkwall block from " + (husky / "_/pre-commit").string() +
                " (husky rewrites that file)");
  // The summary shortens the path to one relative to the work tree.
  EXPECT_EQ(murkwall::install::hook_summary(*r), "appended (.husky/pre-commit, husky)");

  auto again = install_hooks(repo.dir());
  ASSERT_TRUE(again.ok());
  // There is no removal line on the second run, because the generated file no longer holds a
  // block.
  EXPECT_EQ(hook_install_message(*again),
            "murkwall: pre-commit hook unchanged (" + (husky / "pre-commit").string() + ", run by husky)\n" +
                "murkwall: pre-merge-commit hook unchanged (" + (husky / "pre-merge-commit").string() +
                ", run by husky)");
}
