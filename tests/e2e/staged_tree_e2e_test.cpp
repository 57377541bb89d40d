// The checkers of a staged run judge what will be committed: the real tsc and knip (pinned in
// tests/e2e/tools) run in a tree that holds the index's content, with the working tree's untracked
// and ignored paths linked in. Small repositories: a single package, a workspace monorepo, a linked
// worktree, a sparse checkout, and git pointed at the repository through GIT_DIR and GIT_WORK_TREE.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e_project.hpp"
#include "support/typed_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
using murkwall::testing::git;
using murkwall::testing::kMistypedModule;
using murkwall::testing::kStrictTsconfig;
using murkwall::testing::kToolBin;
using murkwall::testing::kTypedModule;
using murkwall::testing::kExe;
using murkwall::testing::run_exe;
using murkwall::testing::strip_ansi;
using murkwall::testing::TempDir;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// A committed project with node_modules/.bin links to the pinned tools (ignored, as installs are).
struct Repo {
  // The repository sits one level down inside dir, so a linked worktree can be added beside it at
  // dir/wt and is removed together with it.
  TempDir dir;
  // Each run gets this directory as HOME through staged().
  TempDir home;
  // Declared after dir, so dir is already constructed when this initialiser reads its path;
  // placing it above dir would read an unconstructed TempDir.
  fs::path root = dir.path() / "repo";

  // All files are written before git init, so the first commit holds them together with .gitignore
  // and the configuration, while the ignored node_modules links stay out of it.
  Repo(const std::vector<std::pair<std::string, std::string>>& files, const std::string& checkers) {
    fs::create_directories(root / "node_modules/.bin");
    // Links point at canonical paths of the pinned tools, so they still resolve from any directory
    // the executable runs the tools in.
    for (const char* tool : {"tsc", "knip"}) fs::create_symlink(fs::canonical(kToolBin / tool), root / "node_modules/.bin" / tool);
    write(".gitignore", "node_modules/\n.murkwall/cache/\n");
    // The case's checker tables are appended to this base, e.g. "[checkers.tsc]\n" yields a
    // configuration with tsc enabled on .ts files under src and packages.
    write(".murkwall/config.toml", "roots = [\"src\", \"packages\"]\nexts = [\".ts\"]\n" + checkers);
    for (const auto& [rel, text] : files) write(rel, text);
    // Runs after the writes, so `add -A` takes every file except the paths .gitignore names.
    git(root, {"init", "-q"});
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "start"});
  }
  // Only the working copy changes; the index keeps whatever it held.
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
  // After this the index holds this content, so a later write() changes only what is on disk.
  void stage(const std::string& rel, const std::string& text) const {
    write(rel, text);
    git(root, {"add", "--", rel});
  }
  // env is taken by value, so adding HOME here never alters the caller's list.
  murkwall::testing::ExeRun staged(const fs::path& cwd, const std::string& config, Env env = {}) const {
    env.emplace_back("HOME", home.path().string());
    return run_exe(kExe, {"--staged", "--config", config}, cwd, env, {"MURKWALL_ENGINE_ROOT", "NO_COLOR"});
  }
};

// What git knows of the working tree and the index: a run must leave it exactly as it found it
// (beside its own state in the configuration directory).
std::string git_state(const fs::path& where) {
  // Status with ignored and every untracked path (the configuration directory excluded), the
  // index's modes and blob ids, and the unstaged diff: any change to the working tree or index
  // alters the joined string.
  return git(where, {"status", "--porcelain=v1", "--ignored", "-uall", "--", ".", ":!.murkwall"}) +
         git(where, {"ls-files", "-s"}) + git(where, {"diff"});
}

// One scenario: committed files and checkers, the changes made before the run, and what the run
// must report.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // committed first
  std::string checkers;
  // Stages and edits; returns where to run (empty: the repository root) and the environment.
  std::function<std::pair<fs::path, Env>(Repo&)> prepare;
  // The expected exit status: 1 when the commit is blocked, 0 when it passes.
  int status;
  std::vector<std::string> reported;  // in the report when blocked
  std::vector<std::string> shadow_lacks;  // paths the index's tree must not hold
};

// A strict tsconfig and one well-typed module, the starting point of most cases.
const std::vector<std::pair<std::string, std::string>> kSingle = {{"tsconfig.json", kStrictTsconfig}, {"src/a.ts", kTypedModule}};

// Builds a fresh list on each call; each prepare step acts only on the Repo it is given.
std::vector<Case> cases() {
  const std::string tsc = "[checkers.tsc]\n";
  return {
      {"staged type error fixed only on disk", kSingle, tsc,
       [](Repo& r) {
         // The index gets the type error while disk gets the clean text back, so TS2322 can only
         // come from a check of the staged content.
         r.stage("src/a.ts", kMistypedModule);
         r.write("src/a.ts", kTypedModule);
         return std::pair<fs::path, Env>{};
       },
       1, {"src/a.ts", "TS2322"}, {}},
      {"untracked files are the working tree's", kSingle, tsc,
       [](Repo& r) {
         // The staged change is clean, so the error in the untracked b.ts blocks only if untracked
         // files come from the working tree.
         r.stage("src/a.ts", "export const n: number = 2;\n");
         r.write("src/b.ts", "export const s: string = 5;\n");
         return std::pair<fs::path, Env>{};
       },
       1, {"src/b.ts", "TS2322"}, {}},
      {"clean staged change, type error only in the working copy", kSingle, tsc,
       [](Repo& r) {
         // The reverse of the first case: the error lives only on disk, so the run must pass.
         r.stage("src/a.ts", "export const n: number = 2;\n");
         r.write("src/a.ts", kMistypedModule);
         return std::pair<fs::path, Env>{};
       },
       0, {}, {}},
      {"monorepo: the package's listed tsconfig", {{"tsconfig.json", R"({"include": ["*.config.ts"]})"},
                                                   {"pnpm-workspace.yaml", "packages:\n  - packages/*\n"},
                                                   {"packages/p/tsconfig.json", kStrictTsconfig},
                                                   {"packages/p/src/x.ts", kTypedModule}},
       "[checkers.tsc]\nprojects = [\"packages/p/tsconfig.json\"]\n",
       [](Repo& r) {
         // Only the listed packages/p/tsconfig.json includes this file; the root tsconfig includes
         // just *.config.ts.
         r.stage("packages/p/src/x.ts", kMistypedModule);
         return std::pair<fs::path, Env>{};
       },
       1, {"packages/p/src/x.ts", "TS2322"}, {}},
      {"monorepo: an unlisted package gets its nearest tsconfig", {{"tsconfig.json", R"({"include": ["*.config.ts"]})"},
                                                                   {"packages/q/tsconfig.json", kStrictTsconfig},
                                                                   {"packages/q/src/x.ts", kTypedModule}},
       tsc,
       [](Repo& r) {
         // No projects are listed and the root tsconfig covers only *.config.ts, so the error is
         // found only through packages/q/tsconfig.json.
         r.stage("packages/q/src/x.ts", kMistypedModule);
         return std::pair<fs::path, Env>{};
       },
       1, {"packages/q/src/x.ts", "TS2322"}, {}},
      {"monorepo: a workspace link leads to the sibling package's staged content",
       {{"tsconfig.json", R"({"include": ["*.config.ts"]})"},
        {"pnpm-workspace.yaml", "packages:\n  - packages/*\n"},
        {"packages/lib/package.json", R"({"name": "@s/lib", "types": "src/index.ts"})"},
        {"packages/lib/src/index.ts", "export function f(x: number): number { return x; }\n"},
        {"packages/app/tsconfig.json", kStrictTsconfig},
        {"packages/app/src/main.ts", "import { f } from \"@s/lib\";\nexport const y: number = f(1);\n"}},
       "[checkers.tsc]\nprojects = [\"packages/app/tsconfig.json\"]\n",
       [](Repo& r) {
         // As pnpm links a workspace dependency: relative, inside the ignored node_modules.
         fs::create_directories(r.root / "packages/app/node_modules/@s");
         // Resolved from packages/app/node_modules/@s, the target climbs three levels to packages
         // and ends at packages/lib.
         fs::create_symlink("../../../lib", r.root / "packages/app/node_modules/@s/lib");
         // The index makes f take a string while disk keeps the number version, so only the staged
         // lib turns f(2) into TS2345.
         r.stage("packages/lib/src/index.ts", "export function f(x: string): string { return x; }\n");
         r.write("packages/lib/src/index.ts", "export function f(x: number): number { return x; }\n");
         r.stage("packages/app/src/main.ts", "import { f } from \"@s/lib\";\nexport const y: number = f(2);\n");
         return std::pair<fs::path, Env>{};
       },
       1, {"packages/app/src/main.ts", "TS2345"}, {}},
      {"linked worktree without an install of its own", kSingle, tsc,
       [](Repo& r) {
         // The worktree gets no node_modules, since node_modules is ignored and never committed.
         const fs::path wt = r.dir.path() / "wt";
         git(r.root, {"worktree", "add", "-q", wt.string()});
         std::ofstream(wt / "src/a.ts") << kMistypedModule;
         git(wt, {"add", "--", "src/a.ts"});
         // The run starts inside the worktree, and its configuration is the committed copy there.
         return std::pair<fs::path, Env>{wt, {}};
       },
       1, {"src/a.ts", "TS2322"}, {}},
      {"GIT_DIR and GIT_WORK_TREE from a subdirectory", kSingle, tsc,
       [](Repo& r) {
         r.stage("src/a.ts", kMistypedModule);
         // Started from src; the loop below maps this to the repository root for the configuration
         // and the git state.
         return std::pair<fs::path, Env>{r.root / "src", {{"GIT_DIR", (r.root / ".git").string()},
                                                          {"GIT_WORK_TREE", r.root.string()}}};
       },
       1, {"src/a.ts", "TS2322"}, {}},
      {"GIT_DIR alone, naming a linked worktree's git directory, from its subdirectory", kSingle, tsc,
       [](Repo& r) {
         const fs::path wt = r.dir.path() / "wt";
         git(r.root, {"worktree", "add", "-q", wt.string()});
         std::ofstream(wt / "src/a.ts") << kMistypedModule;
         git(wt, {"add", "--", "src/a.ts"});
         // The worktree's git directory alone, with no GIT_WORK_TREE, from wt/src.
         return std::pair<fs::path, Env>{wt / "src", {{"GIT_DIR", (r.root / ".git/worktrees/wt").string()}}};
       },
       1, {"src/a.ts", "TS2322"}, {}},
      {"a sparse checkout's left-out paths stay out, their objects missing (a partial clone)",
       {{"tsconfig.json", kStrictTsconfig}, {"src/a.ts", kTypedModule}, {"docs/logo.bin", "not fetched"}},
       tsc,
       [](Repo& r) {
         // Non-cone patterns keep every top-level path but docs, so docs/logo.bin leaves the
         // working tree.
         git(r.root, {"sparse-checkout", "set", "--no-cone", "/*", "!/docs/"});
         // rev-parse prints 40 hex digits and a newline; resize(40) drops the newline before the
         // object path is built.
         std::string oid = git(r.root, {"rev-parse", "HEAD:docs/logo.bin"});
         oid.resize(40);
         // A loose object lives at objects/<first two digits>/<remaining 38>; deleting it leaves
         // the index naming a blob that cannot be read.
         EXPECT_TRUE(fs::remove(r.root / ".git/objects" / oid.substr(0, 2) / oid.substr(2))) << "a loose object";
         r.stage("src/a.ts", kMistypedModule);
         return std::pair<fs::path, Env>{};
       },
       1, {"src/a.ts", "TS2322"}, {"docs/logo.bin"}},
      {"a staged deletion leaves the tree though the file stays on disk",
       {{"tsconfig.json", kStrictTsconfig},
        {"package.json", R"({"name": "p", "private": true, "type": "module",
                            "knip": {"entry": ["src/index.ts"], "project": ["src/**/*.ts"]}})"},
        {"src/index.ts", "import { b } from \"./uses.js\";\nconsole.log(b);\n"},
        {"src/uses.ts", "import { c } from \"./c.js\";\nexport const b = c;\n"},
        {"src/c.ts", "export const c = 1;\n"}},
       "[checkers.knip]\n",
       [](Repo& r) {
         // index.ts stops importing uses.ts, and uses.ts is deleted from the index only.
         r.stage("src/index.ts", "console.log(1);\n");
         // Removed from the index only: uses.ts stays on disk but must not appear in the checked
         // tree.
         git(r.root, {"rm", "-q", "--cached", "--", "src/uses.ts"});
         return std::pair<fs::path, Env>{};
       },
       1, {"src/c.ts", "knip-files"}, {"src/uses.ts"}},
  };
}

// Runs every case in a repository of its own, checking the exit status, the report, the untouched
// git state and where the checked tree lives.
TEST(StagedTree, CheckersSeeWhatWillBeCommitted) {
  // The pinned tools must have been installed before this test can run.
  ASSERT_TRUE(fs::exists(kToolBin / "tsc")) << "run scripts/install-test-tools.sh";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Repo repo(c.files, c.checkers);
    auto [cwd, env] = c.prepare(repo);
    // A run from a src subdirectory is mapped to its parent, e.g. root/src to root and wt/src to
    // wt, where the configuration and git state live.
    fs::path work = cwd.empty() ? repo.root : cwd;
    if (work.filename() == "src") work = work.parent_path();
    const std::string before = git_state(work);
    // An absolute path, so the configuration is found from any starting directory.
    const std::string config = (work / ".murkwall/config.toml").string();
    // The executable itself still starts from the case's own directory.
    const auto run = repo.staged(cwd.empty() ? repo.root : cwd, config, env);
    const std::string err = strip_ansi(run.err);
    EXPECT_EQ(run.status, c.status) << err;
    for (const std::string& text : c.reported) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    // Neither text may appear, so a run that fell back to the working tree or skipped a checker
    // fails even with the expected status.
    EXPECT_EQ(err.find("checkers ran on the working tree"), std::string::npos) << err;
    EXPECT_EQ(err.find("skipped:"), std::string::npos) << err;

    // The tree lives in the working tree's own git directory, never under the working tree, and
    // the working tree and index are as they were.
    EXPECT_EQ(git_state(work), before);
    // For a linked worktree this names its directory under the main .git/worktrees.
    std::string git_dir = git(work, {"rev-parse", "--path-format=absolute", "--git-dir"});
    while (!git_dir.empty() && git_dir.back() == '\n') git_dir.pop_back();
    const fs::path shadow = fs::path(git_dir) / "murkwall/shadow";
    EXPECT_TRUE(fs::is_directory(shadow)) << shadow;
    // Walks the working tree without entering .git or node_modules; any entry named shadow means
    // the tree was built inside it.
    for (auto it = fs::recursive_directory_iterator(work); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git" || it->path().filename() == "node_modules") {
        it.disable_recursion_pending();
        continue;
      }
      EXPECT_NE(it->path().filename(), "shadow") << it->path();
    }
    // symlink_status counts a dangling link as present, so a left-behind link also fails.
    for (const std::string& rel : c.shadow_lacks) EXPECT_FALSE(fs::exists(fs::symlink_status(shadow / rel))) << rel;
  }
}

}  // namespace
