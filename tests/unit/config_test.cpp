/*
 * Tests how a configuration file is loaded: the defaults, keys given explicitly, how the
 * repository root is found, how a relative path is resolved, which files are rejected and with
 * what message, and how testFiles globs keep source rules away from test paths. A local
 * load_config wrapper pins every load to one engine root, so expected built-in directories can be
 * written as plain paths under kEngine. ChangeDir changes the process-wide current directory for
 * one scope and restores it when it leaves. legacy builds the exact message expected when a file
 * is taken for a JavaScript configuration.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "scan/rule_set.hpp"
#include "support/temp_dir.hpp"
#include "util/strings.hpp"

using murkwall::testing::TempDir;

namespace {

const std::filesystem::path kEngine = "/opt/engine";

// Loads against a fixed engine root: the one every command passes down from its environment.
murkwall::util::Result<murkwall::config::ProjectConfig> load_config(const std::string& path) {
  return murkwall::config::load_config(path, kEngine);
}

// Runs with the current directory set to `dir`, restoring it afterwards.
struct ChangeDir {
  // The old directory is read before the change, so the destructor can go back to it; the current
  // directory belongs to the whole process, so everything in the scope sees the change.
  explicit ChangeDir(const std::filesystem::path& dir) : old(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ChangeDir() { std::filesystem::current_path(old); }
  std::filesystem::path old;
};

// Exact text for a legacy configuration; the rejection test compares whole strings against it, so
// any change to the loader's wording has to be made here as well.
std::string legacy(const std::filesystem::path& p) {
  return "murkwall: " + p.string() +
         " is a legacy JavaScript config; the engine reads TOML.\n  Run `murkwall init` in the repo to migrate it "
         "to .murkwall/config.toml, then remove the stale pre-commit hook block (re-run `murkwall init` rewrites "
         "it).";
}

}  // namespace

// With no git repository the parent of the configuration's directory becomes the repository root,
// and every other default is resolved from it or from the configuration directory.
TEST(LoadConfig, DefaultsWithoutGitRepository) {
  TempDir dir;
  const auto path = dir.write(".murkwall/config.toml", "");
  auto cfg = load_config(path.string());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->repo_root, dir.path());
  EXPECT_EQ(cfg->config_dir, dir.path() / ".murkwall");
  EXPECT_EQ(cfg->roots, std::vector<std::string>{"src"});
  // The roots are joined to the repository root, not to the configuration directory.
  EXPECT_EQ(cfg->root_paths, std::vector<std::filesystem::path>{dir.path() / "src"});
  EXPECT_EQ(cfg->exts, (std::set<std::string>{".ts", ".tsx", ".astro"}));
  EXPECT_EQ(cfg->skip_dirs, (std::set<std::string>{"node_modules", "dist", "tests"}));
  EXPECT_EQ(cfg->gate.file, (std::set<std::string>{"critical", "high"}));
  EXPECT_EQ(cfg->gate.staged, (std::set<std::string>{"critical", "high"}));
  EXPECT_EQ(cfg->suppressions, dir.path() / ".murkwall" / "suppressions.json");
  EXPECT_EQ(cfg->baseline_path, dir.path() / ".murkwall" / "baseline.json");
  // The default concurrency is 3 when the key is absent.
  EXPECT_EQ(cfg->checker_concurrency, 3u);
  // The checkers value is always present; without a [checkers] table it is an empty JSON object,
  // not null.
  ASSERT_TRUE(cfg->checkers);
  EXPECT_TRUE(cfg->checkers->is_object() && cfg->checkers->empty());
  // The built-in directories lie under the engine root the caller gave, which the configuration keeps.
  EXPECT_EQ(cfg->engine_root, kEngine);
  EXPECT_EQ(cfg->ast_rule_dirs, std::vector<std::filesystem::path>{kEngine / "rules/baseline/ast"});
  EXPECT_EQ(cfg->fixture_dirs, std::vector<std::filesystem::path>{kEngine / "rules/baseline/fixtures"});
}

// The file sits in cfg/ rather than in .murkwall/, so relative values resolve against cfg/. The
// unknown key does not fail the load.
TEST(LoadConfig, ExplicitKeys) {
  TempDir dir;
  const auto path = dir.write("cfg/murkwall.toml", R"(
roots = []
exts = []
skipDirs = ["vendor"]
astDisable = ["a", "b"]
suppressions = "../supp.json"
checkerConcurrency = 0
unknownKey = 5
[gate]
staged = ["critical"]
[checkers]
tsc = true
knip = { config = "knip.json", n = 2 }
)");
  auto cfg = load_config(path.string());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  // An empty roots list falls back to the default "src", while an empty exts list is kept empty.
  EXPECT_EQ(cfg->roots, std::vector<std::string>{"src"});
  EXPECT_TRUE(cfg->exts.empty());
  EXPECT_EQ(cfg->skip_dirs, std::set<std::string>{"vendor"});
  EXPECT_EQ(cfg->ast_disable, (std::set<std::string>{"a", "b"}));
  // A [gate] table that names only staged leaves file empty instead of taking the default pair.
  EXPECT_TRUE(cfg->gate.file.empty());
  EXPECT_EQ(cfg->gate.staged, std::set<std::string>{"critical"});
  // The relative suppressions path is joined to the configuration directory without being
  // normalised, so "cfg/../supp.json" keeps its "..".
  EXPECT_EQ(cfg->suppressions, dir.path() / "cfg" / "../supp.json");
  // Zero is stored as given; the loader does not raise it to a minimum.
  EXPECT_EQ(cfg->checker_concurrency, 0u);
  // Checker values pass through as raw JSON. Object keys dump in sorted order, so knip comes
  // before tsc.
  EXPECT_EQ(cfg->checkers->dump(), R"({"knip":{"config":"knip.json","n":2},"tsc":true})");
}

// Inside a git work tree the root is the top of the tree even when the configuration is two levels
// deeper, and roots such as "lib" resolve from there.
TEST(LoadConfig, RepositoryRootComesFromGit) {
  TempDir dir;
  murkwall::testing::git(dir.path(), {"init", "-q"});
  const auto path = dir.write("deep/er/config.toml", "roots = [\"lib\"]\n");
  auto cfg = load_config(path.string());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->repo_root, dir.path());
  EXPECT_EQ(cfg->root_paths, std::vector<std::filesystem::path>{dir.path() / "lib"});
}

// The work tree is found without starting git where that gives git's answer: through a linked
// directory, from a linked worktree (a ".git" file), and not from a directory named ".git".
TEST(LoadConfig, RepositoryRootIsGitsAnswerThroughLinksAndWorktrees) {
  TempDir dir;
  const auto repo = dir.path() / "repo";
  std::filesystem::create_directories(repo);
  murkwall::testing::git(repo, {"init", "-q"});
  dir.write("repo/.murkwall/config.toml", "");
  // The commit gives the new worktree a HEAD to check out.
  murkwall::testing::git(repo, {"add", "-A"});
  murkwall::testing::git(repo, {"commit", "-q", "-m", "x"});
  murkwall::testing::git(repo, {"worktree", "add", "-q", (dir.path() / "tree").string()});
  std::filesystem::create_symlink(repo, dir.path() / "link");
  const auto git_root = [](const std::filesystem::path& at) {
    // git prints the path with a trailing newline, which trim strips before the comparison.
    return std::filesystem::path(murkwall::util::trim(murkwall::testing::git(at, {"rev-parse", "--show-toplevel"})));
  };
  // One path goes through a symbolic link to the repository and one through the linked worktree;
  // each must give the same root that git reports from the configuration's own directory.
  for (const auto& config : {dir.path() / "link/.murkwall/config.toml", dir.path() / "tree/.murkwall/config.toml"}) {
    auto cfg = load_config(config.string());
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    EXPECT_EQ(cfg->repo_root, git_root(config.parent_path())) << config;
  }
  // A configuration kept inside the git directory has no work tree: the parent rule applies.
  dir.write("repo/.git/murkwall/config.toml", "");
  auto inside = load_config((repo / ".git/murkwall/config.toml").string());
  ASSERT_TRUE(inside.ok()) << inside.error();
  // repo/.git is the parent of the configuration directory repo/.git/murkwall.
  EXPECT_EQ(inside->repo_root, repo / ".git");
}

TEST(LoadConfig, RelativePathResolvesAgainstCurrentDirectory) {
  TempDir dir;
  dir.write("sub/cfg.toml", "");
  {
    ChangeDir cd(dir.path() / "sub");
    auto cfg = load_config("cfg.toml");
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    EXPECT_EQ(cfg->config_dir, dir.path() / "sub");
  }
  ChangeDir cd(dir.path());
  auto missing = load_config("cfg.toml");
  ASSERT_FALSE(missing.ok());
  // The error names the absolute path the relative name was resolved to.
  EXPECT_EQ(missing.error(), "murkwall: config not found: " + (dir.path() / "cfg.toml").string());
}

TEST(LoadConfig, RejectsWhatIsNotAConfiguration) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / ".murkwall");
  struct Case {
    std::string file;
    std::string content;
    std::string expected_prefix;  // empty: the legacy message
  };
  // The extension is matched without regard to case (.MJS, .TOML). config.js holding valid TOML is
  // still legacy, and a file without an extension is judged by its module.exports content.
  // bad.TOML with JavaScript content is legacy, while bad.toml with an unclosed array is a TOML
  // parse error.
  const std::vector<Case> cases = {
      {"config.js", "roots = [\"src\"]\n", ""},
      {"config.MJS", "", ""},
      {"config.cjs", "", ""},
      {"config", "module.exports = { roots: [] }\n", ""},
      {"config.json", "export default {}\n", ""},
      {"bad.TOML", "module.exports = {\n", ""},
      {"bad.toml", "roots = [\n", "murkwall: parse config "},
      {"dup.toml", "roots = [\"a\"]\nroots = [\"b\"]\n", "murkwall: parse config "},
      {"type.toml", "roots = \"src\"\n", "murkwall: parse config "},
      {"type2.toml", "exts = [1]\n", "murkwall: parse config "},
      {"type3.toml", "gate = 1\n", "murkwall: parse config "},
      {"type4.toml", "[gate]\nfile = \"critical\"\n", "murkwall: parse config "},
      {"neg.toml", "checkerConcurrency = -1\n", "murkwall: parse config "},
      {"frac.toml", "checkerConcurrency = 2.0\n", "murkwall: parse config "},
      {"big.toml", "checkerConcurrency = 4294967296\n", "murkwall: parse config "},
      {"utf8.toml", "roots = [\"\xff\"]\n", "murkwall: read config "},
  };
  for (const auto& c : cases) {
    const auto path = dir.write(c.file, c.content);
    auto cfg = load_config(path.string());
    ASSERT_FALSE(cfg.ok()) << c.file;
    if (c.expected_prefix.empty()) {
      EXPECT_EQ(cfg.error(), legacy(path)) << c.file;
    } else {
      // rfind with start position 0 can only match at the very beginning, so this checks that the
      // error starts with the prefix, the path and ": ".
      EXPECT_EQ(cfg.error().rfind(c.expected_prefix + path.string() + ": ", 0), 0u) << c.file << ": " << cfg.error();
    }
  }
  // A directory at the given path counts as not found.
  auto as_dir = load_config((dir.path() / ".murkwall").string());
  ASSERT_FALSE(as_dir.ok());
  EXPECT_EQ(as_dir.error(), "murkwall: config not found: " + (dir.path() / ".murkwall").string());
}

// Mentioning module.exports inside a TOML comment does not make a .TOML file legacy, and the
// largest 32-bit value loads unchanged.
TEST(LoadConfig, TomlFileMentioningModuleExportsInACommentParses) {
  TempDir dir;
  const auto path = dir.write("config.TOML", "# not module.exports\ncheckerConcurrency = 4294967295\n");
  auto cfg = load_config(path.string());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->checker_concurrency, 4294967295u);
}

TEST(LoadConfig, TestFilesAreLeftAloneBySourceRulesOnly) {
  TempDir dir;
  const auto path = dir.write(".murkwall/config.toml",
                              "baseline = [\"no-stubs\", \"test-integrity\"]\n"
                              "testFiles = [\"**/__tests__/**\", \"**/*.spec.*\"]\n");
  auto cfg = load_config(path.string());
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->test_files, (std::vector<std::string>{"**/__tests__/**", "**/*.spec.*"}));
  // The filter accepts every pattern, so the rule set holds all rules of both packs and only
  // testFiles can decide which paths they see.
  const murkwall::scan::RuleSet rules(cfg->patterns, [](const murkwall::rules::Pattern&) { return true; });
  size_t source_rules = 0;
  size_t test_rules = 0;
  for (size_t i = 0; i < rules.size(); ++i) {
    // The test-integrity rules name test paths in their include globs: they still see them.
    const bool for_tests = rules.pattern(i).category == "test-integrity";
    (for_tests ? test_rules : source_rules)++;
    // Source rules reject both test paths, and test-integrity rules admit only test paths, so
    // src/a.ts is rejected by them.
    EXPECT_EQ(rules.admits(i, "src/__tests__/a.ts"), for_tests) << rules.pattern(i).id;
    EXPECT_EQ(rules.admits(i, "src/a.spec.tsx"), for_tests) << rules.pattern(i).id;
    EXPECT_EQ(rules.admits(i, "src/a.ts"), !for_tests) << rules.pattern(i).id;
  }
  // Both counts must be positive, so both branches of the check really ran.
  EXPECT_GT(source_rules, 0u);
  EXPECT_GT(test_rules, 0u);

  // Without the key nothing changes: the source rules still scan spec files.
  const auto plain = dir.write("plain/config.toml", "baseline = [\"no-stubs\"]\n");
  auto without = load_config(plain.string());
  ASSERT_TRUE(without.ok()) << without.error();
  EXPECT_TRUE(without->test_files.empty());
  const murkwall::scan::RuleSet all(without->patterns, [](const murkwall::rules::Pattern&) { return true; });
  // Without testFiles every rule, source rules included, still admits a spec file.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all.admits(i, "src/a.spec.tsx")) << all.pattern(i).id;
}
