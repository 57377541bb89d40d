// `init` end to end inside the process: real directories, real git, real node for migrations, fake
// agent executables on a controlled search path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "init/migrate.hpp"
#include "init/run.hpp"
#include "init/scaffold.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

using namespace murkwall::init;
using murkwall::testing::FakeBin;
using murkwall::testing::ScopedEnv;
using murkwall::testing::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Byte sequence spliced between the clauses of every expected message below; defined once so each
// expectation concatenates it instead of repeating the escapes.
const std::string kEm = "\xE2\x80\x94";

// Fixed tail of every summary; summary() appends it last, so any change to the next-steps text
// init prints must be made here too.
const std::string kNextSteps =
    "\nNEXT STEPS:\n"
    "  1. Review .murkwall/convention-sources.json for project rule candidates\n"
    "  2. Author regex rules as JSON rule packs listed in `rules = [...]`; structural AST rules go in "
    ".murkwall/rules/ast/ as ast-grep YAML\n"
    "  3. Run a dry-run gate pass before enabling blocking mode\n"
    "  4. Drive each new rule to zero hits before enabling blocking mode\n"
    "  5. Run: murkwall baseline --config .murkwall/config.toml (absorb pre-existing violations)\n";

// The same six globs as kTestFilesShown, written as config.toml holds them: key prefix,
// comma-space separators and a trailing newline. The two constants must change together.
const std::string kTestFilesToml =
    "testFiles = [\"**/__tests__/**\", \"**/test/**\", \"**/tests/**\", \"**/*.test.*\", \"**/*.spec.*\", "
    "\"**/*.test-d.ts\"]\n";
// The same globs as the summary prints them, compact with no spaces after commas.
const std::string kTestFilesShown =
    "[\"**/__tests__/**\",\"**/test/**\",\"**/tests/**\",\"**/*.test.*\",\"**/*.spec.*\",\"**/*.test-d.ts\"]";

// Keys a fresh scaffold writes between the testFiles line and the first checker table. Both
// fresh-config tests splice it in at that point.
const std::string kFreshHead =
    "baseline = [\"no-stubs\", \"ts-suppress\", \"as-any\"]\n"
    "rules = []\n"
    "astRules = \"./rules/ast\"\n"
    "astDisable = []\n"
    "suppressions = \"./suppressions.json\"\n"
    "fixtures = \"./fixtures\"\n";

// The gate table that ends a fresh config. The hyphenated-directory migration shows a legacy
// `staged` list being replaced by this default.
const std::string kGate = "\n[gate]\nfile = [\"critical\", \"high\"]\nstaged = [\"critical\", \"high\"]\n";

// Returns "<missing>" when read_file yields no value, so an absent file fails an equality check
// with a readable diff instead of stopping the test.
std::string read(const fs::path& path) {
  auto text = murkwall::util::read_file(path);
  return text ? *text : std::string("<missing>");
}

// Keeps the exit status and both streams apart, so a test can compare standard output (summary)
// and standard error (warnings) exactly and separately.
struct InitRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// A project directory, a home directory and an engine root with one skill. The search path holds
/// only the programs a test asks for (`which` and `git` always).
class InitTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order and the paths below are all built from tmp.path(), so
  // tmp must stay first.
  TempDir tmp;
  fs::path project = tmp.path() / "project";
  fs::path home = tmp.path() / "home";
  fs::path engine = tmp.path() / "engine";
  // Directory of programs that becomes the whole PATH; real() and fake() chain, as in SetUp.
  FakeBin bin{tmp.path() / "bin"};
  // Optionals so each variable can be set after construction, replaced by a later emplace, or
  // reset between cases (FailedMigrationsWarnAndScaffoldAFreshConfig resets path_env).
  std::optional<ScopedEnv> path_env, home_env, murkwall_bin_env;

  void SetUp() override {
    fs::create_directories(project);
    fs::create_directories(home);
    tmp.write("engine/skills/guide/SKILL.md", "# guide\n");
    // which and git are on every search path; node arrives only through use_path.
    bin.real("which").real("git");
    // The child git reads its global configuration from HOME: keep the user's out of the test.
    home_env.emplace("HOME", home.string());
    // MURKWALL_BIN starts unset, so the engine-lookup warnings depend only on what a test sets
    // itself.
    murkwall_bin_env.emplace("MURKWALL_BIN", std::nullopt);
  }

  // PATH becomes the fake bin directory alone, so init finds only what the test placed there. node
  // is linked at most once: a case that removed it gets it back only when with_node is true.
  void use_path(bool with_node) {
    if (with_node && !fs::exists(bin.dir() / "node")) bin.real("node");
    path_env.emplace("PATH", bin.dir().string());
  }

  // A test that never called use_path gets a search path with node.
  InitRun run() {
    if (!path_env) use_path(true);
    std::ostringstream out, err;
    // default_search_path() is read after PATH has been replaced, so init sees the controlled
    // directory and not the caller's.
    murkwall::util::Environment env{home, engine, murkwall::util::default_search_path()};
    // Read from the live environment at call time, so a ScopedEnv set inside a loop, as in
    // WarnsWhenTheHookWillNotFindTheEngine, reaches init.
    env.murkwall_bin = murkwall::util::env_var("MURKWALL_BIN");
    const int status = run_init(project, env, out, err);
    return InitRun{status, out.str(), err.str()};
  }

  // Expected standard output after the "scaffolded" line. skipDirs and testFiles are the
  // fresh-scaffold defaults, not inputs. `agents` must carry its own trailing newline, e.g. "agent
  // hooks:     no agent CLIs detected\n", because kNextSteps starts with a blank line.
  std::string summary(const std::string& roots, const std::string& exts, const std::string& settings,
                      const std::string& checkers, const std::string& hook, const std::string& agents) {
    return "\n--- murkwall init summary ---\nroots:     " + roots + "\nexts:      " + exts +
           "\nskipDirs:  [\"node_modules\",\"dist\",\"tests\",\".worktrees\"]\ntestFiles: " + kTestFilesShown +
           "\nsettings:  .claude/settings.json " + kEm +
           " " + settings + "\ncheckers:  " + checkers + "\npre-commit hook: " + hook + "\n" + agents + kNextSteps;
  }

  // No trailing slash; callers append "/" or "/config.toml" to match init's messages.
  std::string dir_text() const { return (project / ".murkwall").string(); }

  /// The warning for roots (as TOML) that name nothing in the project.
  std::string roots_warning(const std::string& roots = "[\"src\"]") const {
    // The default matches the "src" root a fresh scaffold writes. Tests whose config names other
    // roots pass them as TOML, e.g. "[\"lib\"]".
    return "murkwall: WARNING " + kEm + " no source roots detected: roots = " + roots +
           " names nothing in this project, so the gate checks no file " + kEm + " edit `roots` in " + dir_text() +
           "/config.toml to list the folders that hold your source, relative to the repository root\n";
  }
};

}  // namespace

// Not a git repository, no .claude/settings.json and no agent programs on PATH. Unlike the
// TypeScript test, there is no tsconfig or node_modules/.bin tool, so diff-shape is the only
// checker and exts keep the .astro default.
TEST_F(InitTest, EmptyDirectoryScaffoldsEveryFileAndSummarises) {
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "murkwall: scaffolded " + dir_text() + "/\n" +
                       summary("[\"src\"]", "[\".ts\",\".tsx\",\".astro\"]", "not written (global hooks enforce)",
                               "[\"diff-shape\"]", "skipped (not a git repo)",
                               "agent hooks:     no agent CLIs detected\n"));
  // The warning appears because the scaffolded root "src" does not exist in the empty project.
  EXPECT_EQ(r.err, roots_warning());

  const fs::path d = project / ".murkwall";
  EXPECT_EQ(read(d / "config.toml"),
            "roots = [\"src\"]\nexts = [\".ts\", \".tsx\", \".astro\"]\n"
            "skipDirs = [\"node_modules\", \"dist\", \"tests\", \".worktrees\"]\n" + kTestFilesToml +
                kFreshHead + "\n[checkers.diff-shape]\nmaxDirs = 5\n" + kGate);
  EXPECT_EQ(read(d / "suppressions.json"), "{\n  \"entries\": [],\n  \"version\": 1\n}\n");
  EXPECT_EQ(read(d / "convention-sources.json"),
            "{\n  \"agents\": [],\n  \"claude_md\": [],\n  \"commands\": [],\n  \"editor_rules\": [],\n"
            "  \"generated_hint\": \"inputs an agent should read to derive project-specific rule candidates\",\n"
            "  \"knowledge_docs\": [],\n  \"skills\": [],\n  \"version\": 1\n}\n");
  // The AST rules directory is created empty. The fixtures tree gets an empty .gitkeep, so git can
  // track it.
  EXPECT_TRUE(fs::is_directory(d / "rules/ast"));
  EXPECT_TRUE(fs::is_directory(d / "fixtures/src"));
  EXPECT_EQ(read(d / "fixtures/src/.gitkeep"), "");
  EXPECT_EQ(read(d / ".gitignore"), "stats.jsonl\ncache/\n");
  // depcruise.cjs is written only when the depcruise checker is detected; the TypeScript test
  // shows the other case.
  EXPECT_FALSE(fs::exists(d / "depcruise.cjs"));
  // The engine's skills are copied into the home directory even when no agent is found.
  EXPECT_EQ(read(home / ".claude/skills/guide/SKILL.md"), "# guide\n");
  // No project .claude directory is created when none existed.
  EXPECT_FALSE(fs::exists(project / ".claude"));
}

TEST_F(InitTest, SecondRunPreservesConfigurationAndRewritesConventionSources) {
  ASSERT_EQ(run().status, 0);
  const fs::path d = project / ".murkwall";
  // Replace the config with one key and give suppressions a non-empty entry list, so a rewrite of
  // either would show.
  murkwall::util::write_file_atomic(d / "config.toml", "roots = [\"lib\"]\n");
  murkwall::util::write_file_atomic(d / "suppressions.json", "{\"entries\": [1], \"version\": 1}\n");
  // A new knowledge document, so the rewritten convention-sources.json differs from the first
  // run's.
  tmp.write("project/AGENTS.md", "read me\n");

  auto r = run();
  EXPECT_EQ(r.status, 0);
  // The fixture tree init created is not mistaken for a source root on the second run.
  // The summary shows the configuration as it stands, with the loader's defaults for what it leaves
  // out, and the warning names the roots that match nothing.
  EXPECT_EQ(r.err, "murkwall: " + dir_text() + "/config.toml already exists " + kEm +
                       " preserved (not overwritten)\n" + roots_warning("[\"lib\"]"));
  EXPECT_EQ(r.out.find("scaffolded"), std::string::npos);
  // A loaded config fills gaps with the loader's defaults, which differ from the scaffold's:
  // skipDirs lacks ".worktrees" and testFiles is empty.
  EXPECT_NE(r.out.find("roots:     [\"lib\"]\nexts:      [\".ts\",\".tsx\",\".astro\"]\n"
                       "skipDirs:  [\"node_modules\",\"dist\",\"tests\"]\ntestFiles: []\n"),
            std::string::npos)
      << r.out;
  // A config with no checker tables gives an empty checkers list, even though a scaffold would add
  // diff-shape.
  EXPECT_NE(r.out.find("checkers:  []\n"), std::string::npos) << r.out;
  // Once the folder exists, the warning is gone.
  tmp.write("project/lib/a.ts", "");
  EXPECT_EQ(run().err, "murkwall: " + dir_text() + "/config.toml already exists " + kEm +
                           " preserved (not overwritten)\n");
  EXPECT_EQ(read(d / "config.toml"), "roots = [\"lib\"]\n");
  EXPECT_EQ(read(d / "suppressions.json"), "{\"entries\": [1], \"version\": 1}\n");
  // Only convention-sources.json is regenerated; it now lists AGENTS.md among the knowledge docs.
  EXPECT_EQ(json::parse(read(d / "convention-sources.json"))["knowledge_docs"], json::array({"AGENTS.md"}));
}

TEST_F(InitTest, TypeScriptGitProjectGetsCheckersHookAgentHooksAndPrunedSettings) {
  murkwall::testing::git(project, {"init", "-q"});
  tmp.write("project/src/a.ts", "export const a = 1;\n");
  tmp.write("project/src/ui/b.tsx", "export const b = 2;\n");
  tmp.write("project/tsconfig.json", "{}\n");
  // murkwall on PATH keeps the engine warning out of standard error. cursor-agent is the only
  // agent program faked here, yet the summary also names claude and cld.
  bin.fake("cursor-agent").fake("murkwall");
  // Empty files under node_modules/.bin are enough for init to list tsc and depcruise as checkers.
  for (const char* tool : {"tsc", "depcruise"}) tmp.write(std::string("project/node_modules/.bin/") + tool, "");
  // The hook command points at an old engine path. Pruning drops the whole hooks object and keeps
  // the unrelated permissions, and the original text is saved as settings.json.bak.
  const std::string stale = R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [
      {"type": "command", "command": "/old/engine/hooks/commit-hook.sh"}]}]}, "permissions": {}})";
  tmp.write("project/.claude/settings.json", stale);

  auto r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "murkwall: scaffolded " + dir_text() + "/\n" +
                       summary("[\"src\"]", "[\".ts\",\".tsx\"]", "pruned stale murkwall hooks",
                               "[\"depcruise\",\"diff-shape\",\"tsc\"]", "created",
                               "agent hooks:     claude / cld / cursor-agent " + kEm + " created\n"));

  const fs::path d = project / ".murkwall";
  const std::string config = "roots = [\"src\"]\nexts = [\".ts\", \".tsx\"]\n"
                             "skipDirs = [\"node_modules\", \"dist\", \"tests\", \".worktrees\"]\n" +
                             kTestFilesToml + kFreshHead +
                             "\n[checkers.depcruise]\n\n[checkers.diff-shape]\nmaxDirs = 5\n\n[checkers.tsc]\n" + kGate;
  EXPECT_EQ(read(d / "config.toml"), config);
  EXPECT_EQ(read(d / "depcruise.cjs"), kDepcruiseConfig);
  // Pins the length of the depcruise template so any edit to it is noticed here.
  EXPECT_EQ(kDepcruiseConfig.size(), 390u);
  EXPECT_NE(read(project / ".git/hooks/pre-commit").find("# murkwall-hook v1 BEGIN"), std::string::npos);
  EXPECT_EQ(read(project / ".claude/settings.json"), "{\n  \"permissions\": {}\n}\n");
  EXPECT_EQ(read(project / ".claude/settings.json.bak"), stale);
  // The home settings get a hook that points at this run's engine root.
  EXPECT_NE(read(home / ".claude/settings.json").find(engine.string() + "/hooks/commit-hook.sh"), std::string::npos);

  // The written configuration loads as the gate would load it.
  auto loaded = murkwall::config::load_config((d / "config.toml").string(), engine);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->roots, std::vector<std::string>{"src"});

  // Second run: nothing the user may have edited is replaced; installers report no change.
  murkwall::util::write_file_atomic(d / "depcruise.cjs", "// mine\n");
  auto again = run();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(read(d / "depcruise.cjs"), "// mine\n");
  EXPECT_EQ(read(d / "config.toml"), config);
  // The stale hooks were pruned on the first run, so the second finds nothing to change and
  // reports untouched.
  EXPECT_NE(again.out.find("settings:  .claude/settings.json " + kEm + " no murkwall hooks (untouched)\n"),
            std::string::npos);
  EXPECT_NE(again.out.find("pre-commit hook: unchanged\n"), std::string::npos);
  EXPECT_NE(again.out.find("agent hooks:     claude / cld / cursor-agent " + kEm + " already-present\n"),
            std::string::npos);
}

// What the gate writes for this machine alone (the incident log, with absolute paths, and the
// checker cache) stays out of `git add -A`, and the empty fixtures directory survives a clone.
TEST_F(InitTest, MachineLocalFilesStayOutOfCommitsAndFixturesSurviveAClone) {
  // A git repository, so the project .gitignore handling and the clone check apply.
  murkwall::testing::git(project, {"init", "-q"});
  bin.fake("murkwall");
  ASSERT_EQ(run().status, 0);
  // Files the gate writes at run time; the stats line holds an absolute home path.
  tmp.write("project/.murkwall/stats.jsonl", "{\"file\":\"/home/me/x.ts\"}\n");
  tmp.write("project/.murkwall/cache/checker-health.json", "{}\n");
  murkwall::testing::git(project, {"add", "-A"});
  // What `git add -A` staged: the .gitignore and .gitkeep are included, while stats.jsonl and the
  // cache directory are excluded by the ignore entries init wrote.
  const std::string added = murkwall::testing::git(project, {"diff", "--cached", "--name-only"});
  EXPECT_NE(added.find(".murkwall/.gitignore\n"), std::string::npos) << added;
  EXPECT_NE(added.find(".murkwall/fixtures/src/.gitkeep\n"), std::string::npos) << added;
  EXPECT_NE(added.find(".murkwall/config.toml\n"), std::string::npos) << added;
  EXPECT_EQ(added.find("stats.jsonl"), std::string::npos) << added;
  EXPECT_EQ(added.find(".murkwall/cache"), std::string::npos) << added;
}

// An existing ".murkwall/.gitignore" keeps every line it has and gets only the missing entries; one
// that already covers both (in any of the usual spellings) is not rewritten at all.
TEST_F(InitTest, ExistingGitignoreGetsOnlyWhatItLacks) {
  // Each pair is the file before a run and the file after it. "cache" without a slash already
  // counts as covering the cache. A last line with no newline gets one before the appended
  // entries. Leading-slash and CRLF spellings count as complete. An empty file gets both entries.
  const std::pair<std::string, std::string> table[] = {
      {"cache\n", "cache\nstats.jsonl\n"},
      {"node_modules", "node_modules\nstats.jsonl\ncache/\n"},
      {"# local\nstats.jsonl\n", "# local\nstats.jsonl\ncache/\n"},
      {"", "stats.jsonl\ncache/\n"},
      {"/stats.jsonl\n/cache/", "/stats.jsonl\n/cache/"},
      {"stats.jsonl\r\ncache/\r\n", "stats.jsonl\r\ncache/\r\n"},
  };
  const fs::path ignore = project / ".murkwall/.gitignore";
  // All cases run against the same project: the first run scaffolds, and later runs preserve the
  // config and handle only the .gitignore, which is overwritten before each run.
  for (const auto& [before, after] : table) {
    SCOPED_TRACE(before);
    tmp.write("project/.murkwall/.gitignore", before);
    // Stat before the run, so an unchanged case can prove the file was not rewritten at all, not
    // merely rewritten with the same text.
    struct stat st_before {};
    ASSERT_EQ(::stat(ignore.c_str(), &st_before), 0);
    auto r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(ignore), after);
    if (before == after) {
      struct stat st_after {};
      ASSERT_EQ(::stat(ignore.c_str(), &st_after), 0);
      // A file rewritten in place or replaced would show a new modification time or a new inode.
      EXPECT_EQ(st_after.st_ino, st_before.st_ino) << "a complete file is left as it was";
      EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
    }
  }
}

// The installed hook runs MURKWALL_BIN, else murkwall from the search path; with neither it blocks
// every commit. init says so on one line of standard error, and nothing else of its output changes.
TEST_F(InitTest, WarnsWhenTheHookWillNotFindTheEngine) {
  murkwall::testing::git(project, {"init", "-q"});
  // A real executable script, for the case where MURKWALL_BIN names a working program.
  tmp.write("tools/murkwall", "#!/bin/sh\nexit 0\n");
  fs::permissions(tmp.path() / "tools/murkwall", fs::perms(0755));
  // Exists but lacks the execute bit, so MURKWALL_BIN pointing here must warn.
  tmp.write("tools/not-executable", "");
  const std::string not_on_path =
      "murkwall: WARNING " + kEm + " murkwall is not on PATH, not in the project's node_modules/.bin and "
      "MURKWALL_BIN is not set, so the pre-commit hook will BLOCK every commit (\"engine not found\") " + kEm +
      " put murkwall on PATH, install it with npm i -D murkwall, or set MURKWALL_BIN to its full path\n";
  auto bad_bin = [&](const fs::path& p) {
    return "murkwall: WARNING " + kEm + " MURKWALL_BIN (" + p.string() + ") is not an executable file, so the "
           "pre-commit hook will BLOCK every commit " + kEm + " point MURKWALL_BIN at the murkwall executable or "
           "unset it and put murkwall on PATH\n";
  };
  struct Case {
    const char* name;
    bool murkwall_on_path;
    std::optional<std::string> murkwall_bin;
    std::string warning;
    bool in_node_modules = false;  // the project's node_modules/.bin/murkwall (npm i -D murkwall)
  };
  // An empty MURKWALL_BIN counts as unset. A MURKWALL_BIN that is set but unusable warns even when
  // murkwall is on PATH or in node_modules/.bin, because it is checked first.
  const Case cases[] = {
      {"nothing", false, std::nullopt, not_on_path},
      {"empty MURKWALL_BIN", false, "", not_on_path},
      {"on PATH", true, std::nullopt, ""},
      {"MURKWALL_BIN", false, (tmp.path() / "tools/murkwall").string(), ""},
      {"MURKWALL_BIN missing", true, (tmp.path() / "tools/gone").string(), bad_bin(tmp.path() / "tools/gone")},
      {"MURKWALL_BIN not executable", true, (tmp.path() / "tools/not-executable").string(),
       bad_bin(tmp.path() / "tools/not-executable")},
      {"node_modules/.bin", false, std::nullopt, "", true},
      {"node_modules/.bin, MURKWALL_BIN empty", false, "", "", true},
      {"MURKWALL_BIN wins over node_modules/.bin", false, (tmp.path() / "tools/gone").string(),
       bad_bin(tmp.path() / "tools/gone"), true},
  };
  // A first run scaffolds and installs the hook; every case after it sees the same project.
  ASSERT_EQ(run().status, 0);
  std::optional<std::string> first_out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Add or remove the fake murkwall each time, so no case inherits the previous one's PATH.
    if (c.murkwall_on_path) {
      bin.fake("murkwall");
    } else {
      fs::remove(bin.dir() / "murkwall");
    }
    // Cleared every time so a node_modules install from an earlier case cannot satisfy a later
    // one.
    fs::remove_all(project / "node_modules");
    if (c.in_node_modules) {
      tmp.write("project/node_modules/murkwall/bin/murkwall", "#!/bin/sh\nexit 0\n");
      fs::permissions(project / "node_modules/murkwall/bin/murkwall", fs::perms(0755));
      fs::create_directories(project / "node_modules/.bin");
      // A relative link into the package, the same layout as an npm install.
      fs::create_symlink("../murkwall/bin/murkwall", project / "node_modules/.bin/murkwall");
    }
    // Scoped to one iteration: the variable returns to unset, as SetUp left it, before the next
    // case.
    ScopedEnv murkwall_bin("MURKWALL_BIN", c.murkwall_bin);
    auto r = run();
    EXPECT_EQ(r.status, 0);
    // Standard error differs only by the case's warning, which comes after the roots warning.
    EXPECT_EQ(r.err, "murkwall: " + dir_text() + "/config.toml already exists " + kEm +
                         " preserved (not overwritten)\n" + roots_warning() + c.warning);
    // The first case's standard output becomes the reference every later case must match byte for
    // byte.
    if (!first_out) first_out = r.out;
    EXPECT_EQ(r.out, *first_out) << "standard output does not change";
  }
}

TEST_F(InitTest, InvalidProjectSettingsAreReportedAndLeftAlone) {
  // Unparseable settings: the run must still succeed and must leave the file byte for byte as it
  // was.
  tmp.write("project/.claude/settings.json", "{broken");
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "murkwall: " + (project / ".claude/settings.json").string() + " is not valid JSON " + kEm +
                       " left untouched\n" + roots_warning());
  EXPECT_NE(r.out.find("settings:  .claude/settings.json " + kEm + " invalid-json (untouched)\n"), std::string::npos);
  EXPECT_EQ(read(project / ".claude/settings.json"), "{broken");
}

TEST_F(InitTest, ProjectWriteFailuresStopInitWithTheErrorAndKeepEarlierFiles) {
  // ".murkwall" taken by a regular file: the first directory cannot be made.
  tmp.write("project/.murkwall", "mine\n");
  auto blocked = run();
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.out, "");
  // Only the prefix is compared, because the system's error text follows it; the count check below
  // keeps the whole message to one line.
  const std::string prefix = "murkwall: init failed: io: mkdir " + dir_text() + "/rules/ast: ";
  EXPECT_EQ(blocked.err.rfind(prefix, 0), 0u) << blocked.err;
  EXPECT_EQ(std::count(blocked.err.begin(), blocked.err.end(), '\n'), 1);
  // The user's file survives and no summary is printed after a failure.
  EXPECT_EQ(read(project / ".murkwall"), "mine\n");

  // "suppressions.json" taken by a directory: the configuration written before it stays.
  fs::remove(project / ".murkwall");
  // A directory at suppressions.json: config.toml is written before it and is kept, while
  // convention-sources.json comes after it and never appears, which fixes the order of the writes.
  fs::create_directories(project / ".murkwall/suppressions.json");
  auto failed = run();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "murkwall: init failed: io: write suppressions.json: Is a directory\n");
  EXPECT_TRUE(fs::is_regular_file(project / ".murkwall/config.toml"));
  EXPECT_FALSE(fs::exists(project / ".murkwall/convention-sources.json"));
}

TEST_F(InitTest, ReadOnlyProjectFailsAtTheFirstDirectory) {
  // Skipped as root, because the superuser could create the directory anyway.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  // Read and execute but no write for the owner. Write permission is restored right after the run,
  // before any assertion can end the test, so the temporary tree can still be removed.
  fs::permissions(project, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = run();
  fs::permissions(project, fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "murkwall: init failed: io: mkdir " + dir_text() + "/rules/ast: Permission denied\n");
  // The failure happens before anything is created.
  EXPECT_TRUE(fs::is_empty(project));
}

TEST_F(InitTest, MigratesAnEsmLegacyConfigAndDropsItsJavaScriptPacks) {
  if (!murkwall::util::find_on_path("node")) GTEST_SKIP() << "node is not installed";
  tmp.write("project/src/a.ts", "");
  // Covers each conversion. The number 3 is dropped from roots. JS rule packs are dropped with a
  // warning. In ux, cls: true disappears and a11y is kept. tsc: true becomes an empty table and
  // knip: false is omitted. jscpd keys come out sorted, with null and the nested object written as
  // JSON strings. gate.file gets the default.
  const std::string legacy = R"(export default {
    roots: ["src", 3, "lib"],
    exts: [".ts"],
    baseline: ["no-stubs"],
    stack: ["debug"],
    rules: ["./rules/a.js", "./rules/b.js"],
    astDisable: ["x"],
    suppressions: "./supp.json",
    checkerConcurrency: 2,
    ux: { cls: true, a11y: "report" },
    checkers: { tsc: true, knip: false,
                jscpd: { minTokens: 40, ignore: ["**/gen/**"], ratio: 1.5, strict: false, extra: null, nested: { a: 1 } } },
    gate: { staged: ["critical"] },
  };
)";
  tmp.write("project/.murkwall/config.mjs", legacy);
  // The later candidates lose to the first one found.
  tmp.write("project/.murkwall/config.cjs", "module.exports = { baseline: ['nope'] };\n");

  auto r = run();
  EXPECT_EQ(r.status, 0);
  const std::string mjs = dir_text() + "/config.mjs";
  // The migration notice replaces the "scaffolded" line and comes first on standard output.
  EXPECT_EQ(r.out.rfind("murkwall: migrated legacy JS config " + mjs + " \xE2\x86\x92 " + dir_text() +
                            "/config.toml\n\n--- murkwall init summary ---\n",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(r.err, "murkwall: WARNING " + kEm +
                       " dropped 2 legacy JS rule pack(s) the native engine cannot execute: ./rules/a.js, ./rules/b.js " +
                       kEm + " re-author each as a JSON regex rule pack and list it in `rules = [...]` in config.toml\n"
                       "murkwall: legacy " + mjs + " is now unused " + kEm +
                       " delete it (the pre-commit hook was rewritten to read config.toml)\n");
  EXPECT_EQ(read(project / ".murkwall/config.toml"),
            "roots = [\"src\", \"lib\"]\n"
            "exts = [\".ts\"]\n"
            "baseline = [\"no-stubs\"]\n"
            "stack = [\"debug\"]\n"
            "rules = []\n"
            "astRules = \"./rules/ast\"\n"
            "astDisable = [\"x\"]\n"
            "suppressions = \"./supp.json\"\n"
            "fixtures = \"./fixtures\"\n"
            "checkerConcurrency = 2\n"
            "\n[ux]\n"
            "a11y = \"report\"\n"
            "\n[checkers.jscpd]\n"
            "extra = \"null\"\n"
            "ignore = [\"**/gen/**\"]\n"
            "minTokens = 40\n"
            "nested = \"{\\\"a\\\":1}\"\n"
            "ratio = 1.5\n"
            "strict = false\n"
            "\n[checkers.tsc]\n"
            "\n[gate]\n"
            "file = [\"critical\", \"high\"]\n"
            "staged = [\"critical\"]\n");
  // The legacy file is left in place and unchanged; standard error tells the user to delete it.
  EXPECT_EQ(read(project / ".murkwall/config.mjs"), legacy);
  // Files the legacy config did not cover are still scaffolded.
  EXPECT_TRUE(fs::is_regular_file(project / ".murkwall/suppressions.json"));

  // Next time the configuration exists: no second migration.
  auto again = run();
  EXPECT_EQ(again.out.find("migrated"), std::string::npos);
  EXPECT_NE(again.err.find("already exists"), std::string::npos);
}

TEST_F(InitTest, MigratesACommonJsConfigFromTheHyphenatedDirectory) {
  if (!murkwall::util::find_on_path("node")) GTEST_SKIP() << "node is not installed";
  // The hyphenated directory is read, but the result is written into .murkwall. Keys the legacy
  // config lacks, such as exts, are not filled in; only the fixed keys are added.
  tmp.write("project/.murk-wall/config.cjs", "module.exports = { roots: ['app'], gate: { file: [] } };\n");
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "murkwall: legacy " + (project / ".murk-wall/config.cjs").string() + " is now unused " + kEm +
                       " delete it (the pre-commit hook was rewritten to read config.toml)\n" + roots_warning("[\"app\"]"));
  EXPECT_EQ(read(project / ".murkwall/config.toml"),
            "roots = [\"app\"]\nbaseline = []\nrules = []\nastRules = \"./rules/ast\"\nastDisable = []\n"
            "suppressions = \"./suppressions.json\"\nfixtures = \"./fixtures\"\n"
            "\n[gate]\nfile = []\nstaged = [\"critical\", \"high\"]\n");
}

TEST_F(InitTest, FailedMigrationsWarnAndScaffoldAFreshConfig) {
  if (!murkwall::util::find_on_path("node")) GTEST_SKIP() << "node is not installed";
  struct Case {
    const char* name;
    const char* file;
    std::string module;
    bool node;
    std::string reason_prefix;  // "{path}" stands for the module's resolved path
  };
  // The first three cases fail inside node or its output. The fourth evaluates but names an
  // unknown baseline pack. The last has no node on PATH; it comes last because use_path restores
  // node for any case after it.
  const std::vector<Case> cases = {
      {"default export is a string", "config.mjs", "export default 'nope';\n", true,
       "node failed to evaluate {path}: config default export is not an object"},
      {"module throws", "config.cjs", "throw new Error('boom');\n", true, "node failed to evaluate {path}: boom"},
      {"module prints to stdout", "config.mjs", "console.log('hello');\nexport default {};\n", true,
       "legacy config export was not JSON-serialisable: "},
      {"unknown built-in pack", "config.cjs", "module.exports = { baseline: ['nope'] };\n", true,
       "migrated config did not resolve (murkwall: unknown baseline pack \"nope\""},
      {"node missing", "config.mjs", "export default {};\n", false,
       "node not available to read legacy config (No such file or directory); install Node or migrate manually"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh project each time, so no case sees a config.toml left by the previous one.
    fs::remove_all(project);
    fs::create_directories(project);
    const fs::path module = project / ".murkwall" / c.file;
    // tmp.write takes paths relative to the temporary root.
    tmp.write(fs::relative(module, tmp.path()).string(), c.module);
    // Drop the previous PATH so use_path installs one that matches this case's need for node.
    path_env.reset();
    if (!c.node) fs::remove(bin.dir() / "node");
    use_path(c.node);

    auto r = run();
    EXPECT_EQ(r.status, 0);
    std::string prefix = c.reason_prefix;
    // 6 is the length of "{path}"; only the first occurrence is replaced.
    if (const size_t at = prefix.find("{path}"); at != std::string::npos) prefix.replace(at, 6, module.string());
    const std::string warning = "murkwall: WARNING " + kEm + " found legacy config " + module.string() +
                                " but could not migrate it: " + prefix;
    // Only the start of the message is fixed: node's own text can follow the reason, as in the
    // stdout case.
    EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" " + kEm + " scaffolded a fresh config instead; reconcile your old settings manually\n"),
              std::string::npos);
    EXPECT_EQ(r.out.rfind("murkwall: scaffolded " + dir_text() + "/\n", 0), 0u);
    // The fresh scaffold starts with the default "src" roots, not the legacy values.
    EXPECT_EQ(read(project / ".murkwall/config.toml").rfind("roots = [\"src\"]\n", 0), 0u);
    // Even a module that failed to migrate is left unchanged.
    EXPECT_EQ(read(module), c.module);
  }
}

TEST(InitScaffold, TomlQuotingAndDepcruiseText) {
  // A backslash and a double quote are each escaped with a backslash inside double quotes.
  EXPECT_EQ(toml_string("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(toml_string_array({}), "[]");
  EXPECT_EQ(toml_string_array({"x", "y"}), "[\"x\", \"y\"]");
  EXPECT_EQ(kDepcruiseConfig.size(), 390u);
  // The depcruise template carries a regex whose backslashes are themselves escaped in the
  // JavaScript text.
  EXPECT_NE(kDepcruiseConfig.find("pathNot: ['\\\\.d\\\\.ts$']"), std::string_view::npos);
  // A non-object export renders nothing.
  EXPECT_FALSE(render_migrated_config(json::array()).has_value());
  // Non-string entries in rules are skipped, not reported as packs.
  EXPECT_EQ(dropped_rule_packs(json::parse(R"({"rules": ["a.js", 1, "b.js"]})")),
            (std::vector<std::string>{"a.js", "b.js"}));
}

// Under a hook manager the summary says where the gate went; a manager configuration the installer
// cannot edit is reported with what to add, and init still finishes.
TEST_F(InitTest, HookManagerPlacesAreSummarisedAndRefusalsWarned) {
  murkwall::testing::git(project, {"init", "-q"});
  bin.fake("murkwall");
  // A lefthook YAML config with an existing pre-commit command: the gate is appended there instead
  // of a git hook being installed.
  tmp.write("project/lefthook.yml", "pre-commit:\n  commands:\n    lint:\n      run: eslint\n");
  auto placed = run();
  EXPECT_EQ(placed.status, 0);
  EXPECT_NE(placed.out.find("\npre-commit hook: appended (lefthook.yml, lefthook)\n"), std::string::npos) << placed.out;

  fs::remove(project / "lefthook.yml");
  // The TOML spelling of the same config is one the installer refuses. The summary points to a
  // warning that names the file, init still exits 0, and the file is left unchanged.
  tmp.write("project/lefthook.toml", "[pre-commit.commands.lint]\nrun = \"eslint\"\n");
  auto refused = run();
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.out.find("\npre-commit hook: NOT installed (see the message above)\n"), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.err.find("murkwall: WARNING " + kEm + " pre-commit hook not installed: tool: lefthook runs this "
                             "repository's hooks, but " + (project / "lefthook.toml").string()),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(read(project / "lefthook.toml"), "[pre-commit.commands.lint]\nrun = \"eslint\"\n");
}
