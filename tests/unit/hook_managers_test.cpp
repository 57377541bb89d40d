// Where the gate goes under lefthook and the pre-commit framework (their YAML configurations, edited
// as text, comments and layout kept) and simple-git-hooks (its JSON configuration, written back byte
// for byte but for its commands), or refused with what to add by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/hook_managers.hpp"
#include "install/hooks.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

using murkwall::install::HookManager;
using murkwall::install::install_hooks;
using murkwall::install::kGatedHooks;
using murkwall::install::kManagedCommand;
using murkwall::install::lefthook_config_with_gate;
using murkwall::install::precommit_config_with_gate;
using murkwall::install::simple_git_hooks_config_with_gate;
using murkwall::testing::git;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;
namespace util = murkwall::util;

namespace {

// Wraps the command in single quotes. This works only because the command holds no single quote,
// as `ManagedCommand` checks.
std::string quoted() { return "'" + std::string(kManagedCommand) + "'"; }

/// The marked lefthook command at indentation `ind`, each line ended by "\n".
std::string command(size_t ind) {
  const std::string p(ind, ' ');
  return p + "# murkwall-hook v1 BEGIN\n" + p + "murkwall:\n" + p + "  run: " + quoted() + "\n" + p +
         "# murkwall-hook v1 END\n";
}

// What gets added for a hook the file lacks: the hook key, `commands:` at two spaces and the block
// at four.
std::string section(const std::string& hook) { return hook + ":\n  commands:\n" + command(4); }

// The expected pre-commit-framework entry: a local repo whose hook runs the command through `sh
// -c`. It sets `pass_filenames: false` and `always_run: true`, so it runs on every commit without
// a file list.
std::string entry(size_t ind) {
  const std::string p(ind, ' ');
  return p + "# murkwall-hook v1 BEGIN\n" + p + "- repo: local\n" + p + "  hooks:\n" + p + "  - id: murkwall\n" + p +
         "    name: murkwall commit gate\n" + p + "    entry: sh\n" + p + "    args: ['-c', " + quoted() + "]\n" + p +
         "    language: system\n" + p + "    pass_filenames: false\n" + p + "    always_run: true\n" + p +
         "# murkwall-hook v1 END\n";
}

struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

}  // namespace

// The command must be a single line with no single quote, since it is wrapped in one. It must also
// have no brace, as lefthook expands those.
TEST(ManagedCommand, IsOneLineOfShellWithoutQuotesOrTemplates) {
  const std::string cmd(kManagedCommand);
  EXPECT_EQ(cmd.find('\n'), std::string::npos);
  EXPECT_EQ(cmd.find('\''), std::string::npos);
  EXPECT_EQ(cmd.find('{'), std::string::npos) << "lefthook reads {name} as a template";
}

// Every case is also installed a second time to check that nothing changes. The block goes first
// under existing `commands:` at their indentation, and a missing pre-merge-commit section is
// appended after a blank line. If the user already has a `murkwall:` command under both hooks, the
// file is left exactly as it was. An older marked block is swapped for the current one.
TEST(LefthookConfig, GetsTheCommandUnderEachGatedHook) {
  const std::vector<Case> cases = {
      {"empty file", "", section("pre-commit") + "\n" + section("pre-merge-commit")},
      {"comments only, no final newline", "# example",
       "# example\n\n" + section("pre-commit") + "\n" + section("pre-merge-commit")},
      {"commands exist: the command joins them at their indentation",
       "pre-commit:\n  parallel: true\n  commands:\n    lint:\n      run: eslint\n",
       "pre-commit:\n  parallel: true\n  commands:\n" + command(4) + "    lint:\n      run: eslint\n\n" +
           section("pre-merge-commit")},
      {"four-space indentation",
       "pre-commit:\n    commands:\n        lint:\n            run: eslint\npre-push:\n    commands: {}\n",
       "pre-commit:\n    commands:\n" + command(8) + "        lint:\n            run: eslint\npre-push:\n"
           "    commands: {}\n\n" + section("pre-merge-commit")},
      {"jobs only: commands are added beside them",
       "pre-commit:\n  jobs:\n    - run: eslint\n# trailing comment\npre-push:\n  jobs: []\n",
       "pre-commit:\n  jobs:\n    - run: eslint\n  commands:\n" + command(4) +
           "# trailing comment\npre-push:\n  jobs: []\n\n" + section("pre-merge-commit")},
      {"a murkwall command of the user's is kept",
       "pre-commit:\n  commands:\n    murkwall:\n      run: murkwall --staged --config .murkwall/config.toml\n"
       "pre-merge-commit:\n  commands:\n    murkwall:\n      run: x\n",
       "pre-commit:\n  commands:\n    murkwall:\n      run: murkwall --staged --config .murkwall/config.toml\n"
       "pre-merge-commit:\n  commands:\n    murkwall:\n      run: x\n"},
      {"an older block is replaced",
       "pre-commit:\n  commands:\n    # murkwall-hook v0 BEGIN\n    murkwall:\n      run: old\n"
       "    # murkwall-hook v0 END\n    lint:\n      run: eslint\n",
       "pre-commit:\n  commands:\n" + command(4) + "    lint:\n      run: eslint\n\n" + section("pre-merge-commit")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto once = lefthook_config_with_gate(c.text, kGatedHooks);
    ASSERT_TRUE(once.ok()) << once.error();
    EXPECT_EQ(*once, c.expected);
    auto twice = lefthook_config_with_gate(*once, kGatedHooks);
    ASSERT_TRUE(twice.ok()) << twice.error();
    EXPECT_EQ(*twice, *once) << "installing again changes nothing";
  }
}

// Each of these layouts makes the edit return an error rather than guess where the command should
// go.
TEST(LefthookConfig, RefusesShapesItDoesNotFollow) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"flow mapping", "{pre-commit: {commands: {}}}\n"},
      {"anchor on the hook", "pre-commit: &shared\n  commands:\n    a:\n      run: x\n"},
      {"inline commands", "pre-commit:\n  commands: {lint: {run: x}}\n"},
      {"quoted key", "\"pre-commit\":\n  commands:\n"},
      {"tab indentation", "pre-commit:\n\tcommands:\n"},
      {"two documents", "pre-push:\n  commands: {}\n---\npre-commit:\n  commands: {}\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(lefthook_config_with_gate(text, kGatedHooks).ok());
  }
}

// The local entry is appended as the last item of `repos`, at the indentation of the items already
// there, with any keys and comments after `repos` kept in place. An existing entry with `id:
// murkwall` leaves the file untouched.
TEST(PreCommitConfig, GetsALocalHookAtTheEndOfRepos) {
  const std::string theirs = "-   repo: https://example.invalid/hooks\n    rev: v1\n    hooks:\n    -   id: lint\n";
  const std::vector<Case> cases = {
      {"empty file", "", "repos:\n" + entry(0)},
      {"repos last, no final newline", "ci:\n  skip: []\nrepos:", "ci:\n  skip: []\nrepos:\n" + entry(0)},
      {"items at column 0, another key after", "repos:\n" + theirs + "\n# ci settings\nci:\n  skip: []\n",
       "repos:\n" + theirs + entry(0) + "\n# ci settings\nci:\n  skip: []\n"},
      {"indented items, last key", "default_stages: [commit]\nrepos:\n  - repo: local\n    hooks: []\n",
       "default_stages: [commit]\nrepos:\n  - repo: local\n    hooks: []\n" + entry(2)},
      {"the manifest's hook is already there", "repos:\n- repo: https://example.invalid/murkwall\n  rev: v0.1.0\n"
                                               "  hooks:\n  - id: murkwall\n",
       "repos:\n- repo: https://example.invalid/murkwall\n  rev: v0.1.0\n  hooks:\n  - id: murkwall\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto once = precommit_config_with_gate(c.text);
    ASSERT_TRUE(once.ok()) << once.error();
    EXPECT_EQ(*once, c.expected);
    auto twice = precommit_config_with_gate(*once);
    ASSERT_TRUE(twice.ok()) << twice.error();
    EXPECT_EQ(*twice, *once);
  }
  // A flow-style list under `repos`, and a mapping where a list is expected, are both refused.
  EXPECT_FALSE(precommit_config_with_gate("repos: []\n").ok());
  EXPECT_FALSE(precommit_config_with_gate("repos:\n  local: true\n").ok());
}

// The manager is read from the hooks directory path and from files at the work-tree root. Husky is
// recognised only when the hooks directory is `.husky/_`, and another folder named `_` is not
// enough. A hook script written by lefthook, pre-commit or simple-git-hooks points at the
// configuration file to create when none exists. `.simple-git-hooks.json` takes precedence over
// `package.json`.
TEST(HookManagerDetection, FollowsTheHooksDirectoryAndTheRootFiles) {
  struct Detect {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative to the work tree
    std::string hooks_dir;                                      // relative to the work tree
    HookManager manager;
    std::string target;
  };
  const std::vector<Detect> cases = {
      {"nothing", {}, ".git/hooks", HookManager::Git, ""},
      {"husky 9", {{".husky/_/h", ""}}, ".husky/_", HookManager::Husky, ".husky"},
      {"a `_` folder that is not husky's", {{"hooks/_/x", ""}}, "hooks/_", HookManager::Git, ""},
      {"lefthook.yml", {{"lefthook.yml", ""}}, ".git/hooks", HookManager::Lefthook, "lefthook.yml"},
      {".config/lefthook.yaml", {{".config/lefthook.yaml", ""}}, ".git/hooks", HookManager::Lefthook,
       ".config/lefthook.yaml"},
      {"lefthook's hook, no configuration", {{".git/hooks/pre-commit", "call_lefthook run \"pre-commit\"\n"}},
       ".git/hooks", HookManager::Lefthook, "lefthook.yml"},
      {".pre-commit-config.yaml", {{".pre-commit-config.yaml", "repos: []\n"}}, ".git/hooks", HookManager::PreCommit,
       ".pre-commit-config.yaml"},
      {"pre-commit's hook", {{".git/hooks/pre-commit", "# File generated by pre-commit: https://pre-commit.com\n"}},
       ".git/hooks", HookManager::PreCommit, ".pre-commit-config.yaml"},
      {"simple-git-hooks in package.json", {{"package.json", R"({"simple-git-hooks": {"pre-commit": "x"}})"}},
       ".git/hooks", HookManager::SimpleGitHooks, "package.json"},
      {"a package.json without it", {{"package.json", R"({"name": "p"})"}}, ".git/hooks", HookManager::Git, ""},
      {"its own file before package.json", {{"package.json", R"({"simple-git-hooks": {}})"},
                                            {".simple-git-hooks.json", "{}"}},
       ".git/hooks", HookManager::SimpleGitHooks, ".simple-git-hooks.json"},
      {"simple-git-hooks' hook, no configuration",
       {{".git/hooks/pre-commit", "#!/bin/sh\nif [ \"$SKIP_SIMPLE_GIT_HOOKS\" = \"1\" ]; then\n"}},
       ".git/hooks", HookManager::SimpleGitHooks, "package.json"},
  };
  for (const Detect& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    for (const auto& [rel, text] : c.files) tree.write(rel, text);
    const auto setup = murkwall::install::detect_hook_manager(tree.path() / c.hooks_dir, tree.path());
    EXPECT_EQ(setup.manager, c.manager);
    // An empty expected target stands for a default `fs::path`, meaning plain git has no
    // configuration file to edit.
    EXPECT_EQ(setup.target, c.target.empty() ? fs::path() : tree.path() / c.target);
  }
  // lefthook in TOML and simple-git-hooks in JavaScript are detected but marked not editable.
  TempDir toml;
  toml.write("lefthook.toml", "");
  EXPECT_FALSE(murkwall::install::detect_hook_manager(toml.path() / ".git/hooks", toml.path()).editable);
  TempDir script;
  script.write("simple-git-hooks.js", "module.exports = {}\n");
  EXPECT_FALSE(murkwall::install::detect_hook_manager(script.path() / ".git/hooks", script.path()).editable);
}

// simple-git-hooks writes each command into `.git/hooks/<hook>` and deletes the hooks it does not
// name, so the gate goes at the end of its commands, a merge hook included; nothing else changes.
TEST(SimpleGitHooksConfig, EndsEachCommandWithTheBlockAndKeepsTheRestByteForByte) {
  // The JSON string of `text`.
  const auto str = [](std::string text) {
    // Backslashes are escaped first, so the backslashes added for quotes and newlines are not
    // doubled afterwards.
    text = util::replace_all(text, "\\", "\\\\");
    text = util::replace_all(text, "\"", "\\\"");
    return "\"" + util::replace_all(text, "\n", "\\n") + "\"";
  };
  const std::string block(murkwall::install::kHookBlock);
  const std::string theirs = str("pnpm lint-staged && pnpm check");
  // An existing command gets a newline, the block and a trailing newline. A hook the user lacked
  // gets the block alone.
  const std::string gated = str("pnpm lint-staged && pnpm check\n" + block + "\n");
  const std::string alone = str(block + "\n");
  struct Edit {
    const char* name;
    bool in_package_json;
    std::string text;
    std::string expected;
  };
  // A new hook key follows the last existing entry with that entry's indentation (two spaces,
  // tabs, or none on a single line), and a comma is added to that entry. The non-ASCII name, the
  // other keys and the trailing newline, or its absence, are kept.
  const std::vector<Edit> cases = {
      {"package.json, two spaces", true,
       "{\n  \"name\": \"é\",\n  \"simple-git-hooks\": {\n    \"pre-commit\": " + theirs +
           ",\n    \"commit-msg\": \"node verify.js\"\n  },\n  \"files\": []\n}\n",
       "{\n  \"name\": \"é\",\n  \"simple-git-hooks\": {\n    \"pre-commit\": " + gated +
           ",\n    \"commit-msg\": \"node verify.js\",\n    \"pre-merge-commit\": " + alone +
           "\n  },\n  \"files\": []\n}\n"},
      {"package.json, tabs, no final newline", true,
       "{\n\t\"simple-git-hooks\": {\n\t\t\"pre-commit\": " + theirs + "\n\t}\n}",
       "{\n\t\"simple-git-hooks\": {\n\t\t\"pre-commit\": " + gated + ",\n\t\t\"pre-merge-commit\": " + alone +
           "\n\t}\n}"},
      {"its own file, one line", false, "{\"pre-commit\":" + theirs + "}",
       "{\"pre-commit\":" + gated + ",\"pre-merge-commit\":" + alone + "}"},
  };
  for (const Edit& c : cases) {
    SCOPED_TRACE(c.name);
    auto once = simple_git_hooks_config_with_gate(c.text, c.in_package_json, kGatedHooks);
    ASSERT_TRUE(once.ok()) << once.error();
    EXPECT_EQ(*once, c.expected);
    auto twice = simple_git_hooks_config_with_gate(*once, c.in_package_json, kGatedHooks);
    ASSERT_TRUE(twice.ok()) << twice.error();
    EXPECT_EQ(*twice, *once);
  }
  // Each of these is refused, including spacing and a one-line array that re-serialising the JSON
  // would change.
  for (const auto& [name, text] : std::vector<std::pair<const char*, std::string>>{
           {"not JSON", "{\"simple-git-hooks\": {\n"},
           {"the entry names another file", "{\"simple-git-hooks\":\"./hooks.json\"}"},
           {"a command that is not a string", "{\"simple-git-hooks\":{\"pre-commit\":[\"x\"]}}"},
           {"a key given twice", "{\"simple-git-hooks\":{},\"simple-git-hooks\":{}}"},
           {"spacing a dump would not keep", "{\n  \"simple-git-hooks\" : {}\n}\n"},
           {"an array on one line", "{\n  \"simple-git-hooks\": {},\n  \"files\": [\"a\"]\n}\n"}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(simple_git_hooks_config_with_gate(text, true, kGatedHooks).ok());
  }
}

// A configuration the installer cannot edit safely is left as it was, and the error says what to
// add; nothing else is written.
TEST(InstallHooksManaged, UneditableConfigurationIsLeftAloneWithWhatToAdd) {
  // None of these can be edited: an anchor in YAML, the TOML format and a flow-style list. The
  // error starts with "tool: ", names the file and includes the snippet to paste in. The file must
  // stay byte for byte as it was, and no git hook may be written.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"lefthook.yml", "pre-commit: &x\n  commands: {}\n"},
      {"lefthook.toml", "[pre-commit.commands.lint]\nrun = \"eslint\"\n"},
      {".pre-commit-config.yaml", "repos: [{repo: local, hooks: []}]\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempDir repo;
    git(repo.path(), {"init", "-q"});
    const fs::path config = repo.write(name, text);
    auto r = install_hooks(repo.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("tool: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(config.string()), std::string::npos) << r.error();
    // If the error has no pre-commit-framework item (`  - id: murkwall`), the lefthook snippet
    // `murkwall:\n` must be there. Otherwise the entry's `- repo: local` line must be.
    EXPECT_NE(r.error().find("  - id: murkwall") == std::string::npos ? r.error().find("murkwall:\n")
                                                                      : r.error().find("- repo: local"),
              std::string::npos)
        << r.error();
    EXPECT_EQ(util::read_file(config).value(), text);
    EXPECT_FALSE(util::path_exists(repo.path() / ".git/hooks/pre-commit"));
  }
  // simple-git-hooks configured in JavaScript: the JSON to put at the end of its commands.
  TempDir repo;
  git(repo.path(), {"init", "-q"});
  const std::string script = "module.exports = { 'pre-commit': 'npx lint-staged' }\n";
  const fs::path config = repo.write("simple-git-hooks.js", script);
  auto r = install_hooks(repo.path());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(config.string()), std::string::npos) << r.error();
  // The snippet is the JSON key and escaped string for pre-merge-commit, ready to merge into the
  // script's object.
  EXPECT_NE(r.error().find("\"pre-merge-commit\": \"# murkwall-hook v1 BEGIN\\n"), std::string::npos) << r.error();
  EXPECT_EQ(util::read_file(config).value(), script);
  EXPECT_FALSE(util::path_exists(repo.path() / ".git/hooks/pre-commit"));
}

// lefthook before `lefthook install`: the configuration gets the command and git's hooks the plain
// block meanwhile; once lefthook generated a hook, a block an older install appended there goes.
TEST(InstallHooksManaged, LefthookConfigurationAndHooksNotYetGenerated) {
  // Before lefthook has generated its hooks, the configuration gets the command and
  // `.git/hooks/pre-commit` gets the plain block, so the gate runs in the meantime.
  TempDir repo;
  git(repo.path(), {"init", "-q"});
  repo.write("lefthook.yml", "pre-commit:\n  commands:\n    lint:\n      run: eslint\n");
  auto r = install_hooks(repo.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->manager, HookManager::Lefthook);
  EXPECT_EQ(r->path, repo.path() / "lefthook.yml");
  EXPECT_EQ(r->outcome, murkwall::install::HookOutcome::Appended);
  EXPECT_NE(util::read_file(repo.path() / ".git/hooks/pre-commit")->find("# murkwall-hook v1 BEGIN"),
            std::string::npos);
  EXPECT_EQ(murkwall::install::hook_summary(*r), "appended (lefthook.yml, lefthook)");

  // A hook generated by lefthook, with a block from an earlier install still appended. On
  // reinstall the configuration already holds the command (Unchanged), the block is stripped so
  // only the generated script remains, and that hook is listed in `cleaned`.
  const std::string generated = "#!/bin/sh\ncall_lefthook()\n{\n  lefthook \"$@\"\n}\ncall_lefthook run \"pre-commit\" \"$@\"\n";
  repo.write(".git/hooks/pre-commit", generated + std::string(murkwall::install::kHookBlock) + "\n");
  auto again = install_hooks(repo.path());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->outcome, murkwall::install::HookOutcome::Unchanged);
  EXPECT_EQ(util::read_file(repo.path() / ".git/hooks/pre-commit").value(), generated);
  EXPECT_EQ(again->cleaned, std::vector<fs::path>{repo.path() / ".git/hooks/pre-commit"});
}
