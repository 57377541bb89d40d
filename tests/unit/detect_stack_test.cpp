// Stack detection over real directory trees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "init/declared_layout.hpp"
#include "init/detect_stack.hpp"
#include "support/temp_dir.hpp"

using murkwall::init::detect_stack;
using murkwall::init::DetectedStack;
using murkwall::testing::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

void mkdirs(const TempDir& dir, const Strings& rels) {
  // Each path is relative to the temporary root, and missing parents are created as well.
  for (const auto& rel : rels) fs::create_directories(dir.path() / rel);
}

void touch(const TempDir& dir, const Strings& rels) {
  // Creates empty files; the detector looks only at names and existence for these.
  for (const auto& rel : rels) dir.write(rel, "");
}

}  // namespace

// With no src directory the roots fall back to "src" and are flagged as defaulted. The only
// checker is diff-shape, and every convention list stays empty.
TEST(DetectStack, EmptyDirectoryGivesTheDefaults) {
  TempDir dir;
  const DetectedStack stack = detect_stack(dir.path());
  EXPECT_EQ(stack.roots, Strings{"src"});
  EXPECT_TRUE(stack.roots_defaulted);
  EXPECT_EQ(stack.exts, (Strings{".ts", ".tsx", ".astro"}));
  EXPECT_EQ(stack.skip_dirs, (Strings{"node_modules", "dist", "tests", ".worktrees"}));
  EXPECT_EQ(*stack.checkers, json::parse(R"({"diff-shape": {"maxDirs": 5}})"));
  const auto& c = stack.convention_sources;
  for (const auto* list : {&c.claude_md, &c.skills, &c.agents, &c.commands, &c.editor_rules, &c.knowledge_docs}) {
    EXPECT_TRUE(list->empty());
  }
}

TEST(DetectStack, RootsFromWorkspacesAndTheBoundedSearch) {
  struct Case {
    const char* name;
    std::string package_json;  // empty: none
    Strings dirs;
    Strings roots;
  };
  // Workspace globs expand to direct children, and only those holding src count, skipping
  // node_modules. A root found both through a workspace and by the search appears once. Workspace
  // entries are normalised and non-strings dropped. The bounded search finds src two or three
  // levels down but not four, does not enter dist, node_modules or .next, does enter build and
  // hidden directories, and never picks a root under .murkwall.
  const std::vector<Case> cases = {
      {"top-level src only", "", {"src"}, {"src"}},
      {"workspace array with a glob", R"({"workspaces": ["packages/*"]})",
       {"packages/a/src", "packages/b", "packages/node_modules/x/src"}, {"packages/a/src"}},
      {"workspace object found twice counts once", R"({"workspaces": {"packages": ["apps/web"]}})",
       {"apps/web/src"}, {"apps/web/src"}},
      {"workspace paths normalised", R"({"workspaces": ["./tools/cli/", 7]})",
       {"tools/cli/src"}, {"tools/cli/src"}},
      {"other workspace shapes give nothing", R"({"workspaces": {"pkgs": ["x"]}})", {"x/src"}, {"x/src"}},
      {"malformed package.json", "{", {"lib/src"}, {"lib/src"}},
      {"two and three levels, never four", "", {"lib/src", "a/b/src", "a/b/c/src", "packages/a/b/src"},
       {"a/b/src", "lib/src"}},
      {"skip set not entered", "", {"dist/x/src", "node_modules/y/src", ".next/src", "build/src"}, {"build/src"}},
      {"hidden directories are searched", "", {".tools/src"}, {".tools/src"}},
      {"own configuration directory never a root", "", {".murkwall/fixtures/src", ".murkwall/src", "src"}, {"src"}},
      {"own configuration directory through a workspace glob", R"({"workspaces": ["*"]})", {".murkwall/src"},
       {"src"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.package_json.empty()) dir.write("package.json", c.package_json);
    mkdirs(dir, c.dirs);
    const DetectedStack stack = detect_stack(dir.path());
    EXPECT_EQ(stack.roots, c.roots);
    // The flag is set only when the result is "src" and no such directory exists. The last case is
    // an example: .murkwall/src is refused, so the fallback "src" is defaulted.
    EXPECT_EQ(stack.roots_defaulted, c.roots == Strings{"src"} && !fs::exists(dir.path() / "src"));
  }
}

TEST(DetectStack, SymbolicLinksAreRootsOnlyWhereExistenceIsEnough) {
  TempDir dir;
  mkdirs(dir, {"real/src", "packages/a"});
  // A link named src at the top, or inside a workspace package, is a root because only its
  // existence is checked there.
  fs::create_directory_symlink(dir.path() / "real/src", dir.path() / "src");
  fs::create_directory_symlink(dir.path() / "real/src", dir.path() / "packages/a/src");
  // lib is a link, and the search does not follow links into directories, so lib/src is not found;
  // linked-src has the wrong name.
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "lib");  // lib/src only through a link
  fs::create_directory_symlink(dir.path() / "real/src", dir.path() / "linked-src");
  dir.write("package.json", R"({"workspaces": ["packages/*"]})");
  EXPECT_EQ(detect_stack(dir.path()).roots, (Strings{"packages/a/src", "real/src", "src"}));

  TempDir other;
  mkdirs(other, {"real/deep/src"});
  fs::create_directory_symlink(other.path() / "real/deep/src", other.path() / "real/src");
  // The search skips the link real/src but reaches the real directory three levels down.
  EXPECT_EQ(detect_stack(other.path()).roots, (Strings{"real/deep/src"}));
}

TEST(DetectStack, ExtensionsCountedUnderRootsInTableOrder) {
  struct Case {
    const char* name;
    Strings files;
    Strings exts;
  };
  // The result follows the detector's fixed table order, not frequency: .ts, .vue, .svelte.
  // index.d.ts counts as .ts by its last dot. node_modules, dist, tests and .next under a root are
  // skipped, but build is not, so y.js counts. Files without a tracked extension leave the default
  // list.
  const std::vector<Case> cases = {
      {"js only", {"src/a.js", "src/b/c.js"}, {".js"}},
      {"table order, not count order", {"src/a.svelte", "src/b.svelte", "src/c.vue", "src/d.ts", "src/index.d.ts"},
       {".ts", ".vue", ".svelte"}},
      {"skipped subtrees not counted",
       {"src/a.jsx", "src/node_modules/x.ts", "src/dist/x.tsx", "src/tests/x.vue", "src/.next/x.astro", "src/build/y.js"},
       {".js", ".jsx"}},
      {"dotted names count by the last dot", {"src/.eslintrc.js", "src/Makefile", "src/README.md"}, {".js"}},
      {"nothing tracked gives the default", {"src/a.py"}, {".ts", ".tsx", ".astro"}},
      {"files outside roots do not count", {"src/a.tsx", "scripts/b.js"}, {".tsx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    touch(dir, c.files);
    EXPECT_EQ(detect_stack(dir.path()).exts, c.exts);
  }

  // A link is counted as an entry, whatever it points to, and not descended into.
  TempDir dir;
  touch(dir, {"elsewhere/x.ts", "elsewhere/y.vue"});
  fs::create_directories(dir.path() / "src");
  fs::create_symlink(dir.path() / "elsewhere/x.ts", dir.path() / "src/link.jsx");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "src/dir.astro");
  // The .jsx link counts by its own name though it points at a .ts file, and the .astro directory
  // link counts but is not entered, so y.vue is never seen.
  EXPECT_EQ(detect_stack(dir.path()).exts, (Strings{".astro", ".jsx"}));
}

TEST(DetectStack, SkipDirsAndCheckers) {
  TempDir dir;
  // The extra skips follow a fixed order after the base list, not creation order. .turbo is a
  // plain file and is still added, so only existence is checked.
  mkdirs(dir, {"coverage", ".next", "build", "src"});
  touch(dir, {".turbo"});
  EXPECT_EQ(detect_stack(dir.path()).skip_dirs,
            (Strings{"node_modules", "dist", "tests", ".worktrees", ".next", "build", ".turbo", "coverage"}));

  struct Case {
    const char* name;
    Strings files;
    json checkers;
  };
  // tsc needs both a tsconfig and the installed binary. jscpd gets minTokens 50, and an installed
  // seeptrap adds no entry.
  const std::vector<Case> cases = {
      {"tsconfig without tsc", {"tsconfig.json"}, json::parse(R"({"diff-shape": {"maxDirs": 5}})")},
      {"tsc without tsconfig", {"node_modules/.bin/tsc"}, json::parse(R"({"diff-shape": {"maxDirs": 5}})")},
      {"all tools",
       {"tsconfig.json", "node_modules/.bin/tsc", "node_modules/.bin/knip", "node_modules/.bin/jscpd",
        "node_modules/.bin/depcruise", "node_modules/.bin/type-coverage", "node_modules/.bin/seeptrap"},
       json::parse(R"({"tsc": true, "knip": true, "jscpd": {"minTokens": 50}, "depcruise": true,
                       "type-coverage": true, "diff-shape": {"maxDirs": 5}})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    touch(project, c.files);
    const DetectedStack stack = detect_stack(project.path());
    EXPECT_EQ(*stack.checkers, c.checkers);
  }
  TempDir all;
  touch(all, {"tsconfig.json", "node_modules/.bin/tsc", "node_modules/.bin/type-coverage", "node_modules/.bin/depcruise"});
  // checker_names comes back sorted by name, with diff-shape always included.
  EXPECT_EQ(detect_stack(all.path()).checker_names(), (Strings{"depcruise", "diff-shape", "tsc", "type-coverage"}));
}

TEST(DetectStack, ConventionSources) {
  TempDir dir;
  touch(dir, {"CLAUDE.md", "a/CLAUDE.md", "a/b/c/CLAUDE.md", "a/b/c/d/CLAUDE.md", "node_modules/x/CLAUDE.md",
              ".claude/skills/s1/SKILL.md", ".claude/skills/s1/ref/more.md", ".claude/skills/node_modules/x.md",
              ".claude/agents/rev.md", ".claude/commands/go.md", ".cursorrules", ".clinerules", "AGENTS.md",
              ".project_knowledge.md"});
  fs::create_directories(dir.path() / ".claude/skills/empty");
  fs::create_directory_symlink(dir.path() / "a", dir.path() / ".claude/agents/linked");

  // claude_md is searched up to three directories deep and skips node_modules, but the skills list
  // does not skip it. An empty skill directory adds nothing, and a directory link under agents is
  // listed as an entry, not entered. Knowledge and editor lists come back sorted.
  const auto c = detect_stack(dir.path()).convention_sources;
  EXPECT_EQ(c.claude_md, (Strings{"CLAUDE.md", "a/CLAUDE.md", "a/b/c/CLAUDE.md"}));
  EXPECT_EQ(c.skills, (Strings{".claude/skills/node_modules/x.md", ".claude/skills/s1/SKILL.md",
                               ".claude/skills/s1/ref/more.md"}));
  EXPECT_EQ(c.agents, (Strings{".claude/agents/linked", ".claude/agents/rev.md"}));
  EXPECT_EQ(c.commands, Strings{".claude/commands/go.md"});
  EXPECT_EQ(c.editor_rules, (Strings{".clinerules", ".cursorrules"}));
  EXPECT_EQ(c.knowledge_docs, (Strings{".project_knowledge.md", "AGENTS.md"}));
}

TEST(DetectStack, UnreadableDirectoriesOnlyShrinkTheResult) {
  // The superuser ignores permission bits, so the locked directory would be read and the test
  // would not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  touch(dir, {"src/a.ts", "src/locked/b.vue"});
  fs::permissions(dir.path() / "src/locked", fs::perms::none);
  // The unreadable directory's files are left out without an error, so only .ts remains.
  EXPECT_EQ(detect_stack(dir.path()).exts, Strings{".ts"});
  // Permissions are restored so the temporary tree can be removed afterwards.
  fs::permissions(dir.path() / "src/locked", fs::perms::owner_all);
}

// ---- layouts of real projects ----------------------------------------------------------------

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

// The default skips, in the order every layout's skip list starts with.
const Strings kBaseSkips = {"node_modules", "dist", "tests", ".worktrees"};

// Appends a layout's extra skips after the base list, in the detector's order.
Strings with_base(Strings more) {
  Strings all = kBaseSkips;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

}  // namespace

TEST(DetectStack, LayoutsOfRealProjects) {
  struct Case {
    const char* name;
    Files files;
    Strings roots;
    Strings exts;
    Strings skip_dirs;
  };
  // Declared layout wins over searching: a tsconfig include or a package.json main names the
  // roots, and outDir or entry-point directories such as distribution, build and esm are added to
  // the skips. A directory named as an entry point that holds the sources, like lib, becomes a
  // root and is not skipped. In workspaces each package's own files decide its root. pnpm
  // negations are dropped, and a workspace root's own tsconfig include is not a root. Glob-only
  // includes take the top directories that hold sources. Paths leaving the project are dropped.
  const std::vector<Case> cases = {
      {"single package, code in source/ as tsconfig declares",
       {{"tsconfig.json", "{\n  // the shared base\n  \"extends\": \"@sindresorhus/tsconfig\",\n"
                          "  \"compilerOptions\": {\"outDir\": \"distribution\",},\n  \"include\": [\"source\"],\n}\n"},
        {"package.json", R"({"main": "./distribution/index.js",
                             "exports": {"types": "./distribution/index.d.ts", "default": "./distribution/index.js"}})"},
        {"source/index.ts", ""}, {"source/core/Ky.ts", ""}, {"test/main.ts", ""}, {"test/helpers/x.js", ""}},
       {"source"}, {".ts"}, with_base({"distribution"})},
      {"single package, code in lib/ as package.json main names it",
       {{"package.json", R"({"main": "lib/index.js"})"}, {"lib/index.js", ""}, {"lib/util.js", ""},
        {"test/index.test.js", ""}},
       {"lib"}, {".js"}, kBaseSkips},
      {"single package, lib/ with nothing declared", {{"lib/a.ts", ""}, {"lib/b.tsx", ""}}, {"lib"}, {".ts", ".tsx"},
       kBaseSkips},
      {"src beside a build output named by package.json",
       {{"package.json", R"({"main": "build/cjs/index.js", "module": "esm/index.js"})"}, {"src/a.ts", ""}},
       {"src"}, {".ts"}, with_base({"build", "esm"})},
      {"npm workspaces",
       {{"package.json", R"({"workspaces": ["packages/*"]})"},
        {"packages/a/package.json", R"({"main": "dist/index.js"})"},
        {"packages/a/src/index.ts", ""},
        {"packages/a/src/__tests__/a.test.ts", ""},
        {"packages/b/tsconfig.json", R"({"include": ["lib"], "compilerOptions": {"outDir": "out"}})"},
        {"packages/b/lib/b.ts", ""}},
       {"packages/a/src", "packages/b/lib"}, {".ts"}, with_base({"out"})},
      {"yarn workspaces (object form)",
       {{"package.json", R"({"workspaces": {"packages": ["apps/*"]}})"},
        {"apps/web/src/main.tsx", ""},
        {"apps/api/source/server.ts", ""}},
       {"apps/api/source", "apps/web/src"}, {".ts", ".tsx"}, kBaseSkips},
      {"pnpm workspace",
       {{"pnpm-workspace.yaml", "packages:\n  - 'packages/*'\n  - \"!**/test/**\"\n"},
        {"package.json", R"({"name": "root", "private": true})"},
        {"tsconfig.json", R"({"include": ["scripts"]})"},  // a workspace root's own tooling
        {"scripts/release.ts", ""},
        {"packages/query-core/tsconfig.json", R"({"include": ["src", "test-setup.ts"], "compilerOptions": {"outDir": "./build/lib"}})"},
        {"packages/query-core/src/index.ts", ""},
        {"packages/query-core/src/__tests__/x.test-d.tsx", ""},
        {"packages/react/src/index.tsx", ""}},
       {"packages/query-core/src", "packages/react/src"}, {".ts", ".tsx"}, with_base({"build"})},
      {"Next.js-style app",
       {{"tsconfig.json", R"({"include": ["next-env.d.ts", "**/*.ts", "**/*.tsx", ".next/types/**/*.ts"],
                              "exclude": ["node_modules"]})"},
        {"next-env.d.ts", ""}, {"next.config.js", ""},
        {"app/page.tsx", ""}, {"app/layout.tsx", ""}, {"components/button.tsx", ""}, {"lib/db.ts", ""},
        {"public/favicon.ico", ""}, {"__tests__/page.test.tsx", ""}, {".next/server/x.js", ""}},
       {"app", "components", "lib"}, {".ts", ".tsx"}, with_base({".next"})},
      {"tests beside sources", {{"src/a.ts", ""}, {"src/a.test.ts", ""}, {"src/__tests__/b.ts", ""}}, {"src"},
       {".ts"}, kBaseSkips},
      {"an outDir named like a folder of the source is not skipped",
       {{"tsconfig.json", R"({"include": ["src"], "compilerOptions": {"outDir": "lib"}})"}, {"src/lib/x.ts", ""}},
       {"src"}, {".ts"}, kBaseSkips},
      {"tsconfig naming a file and leaving the project",
       {{"tsconfig.json", R"({"files": ["src/index.ts"], "include": ["../shared/**/*"]})"}, {"src/index.ts", ""},
        {"other/src/x.js", ""}},
       {"src"}, {".ts"}, kBaseSkips},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [path, content] : c.files) dir.write(path, content);
    const DetectedStack stack = detect_stack(dir.path());
    EXPECT_EQ(stack.roots, c.roots);
    // Every layout here yields roots, so none of them is marked as defaulted.
    EXPECT_FALSE(stack.roots_defaulted);
    EXPECT_EQ(stack.exts, c.exts);
    EXPECT_EQ(stack.skip_dirs, c.skip_dirs);
    // Every layout gets the same fixed test globs, whatever its files hold.
    EXPECT_EQ(stack.test_files, (Strings{"**/__tests__/**", "**/test/**", "**/tests/**", "**/*.test.*",
                                         "**/*.spec.*", "**/*.test-d.ts"}));
  }
}

// ---- the readers of project files --------------------------------------------------------------

TEST(DeclaredLayout, JsonWithCommentsAndTrailingCommas) {
  using murkwall::init::parse_jsonc;
  // Comment markers and closing characters inside strings, even after an escaped quote, are kept.
  // Both comment styles are removed, and a trailing comma before ] or } is dropped.
  const auto doc = parse_jsonc(
      "{\n  // line comment, with \"quotes\"\n  \"a\": \"x // not a comment, }\",\n"
      "  /* block\n comment */ \"b\": [1, 2, /* c */ ],\n  \"c\": {\"d\": \"\\\",]\",},\n}\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, json::parse(R"({"a": "x // not a comment, }", "b": [1, 2], "c": {"d": "\",]"}})"));
  // Rejected: empty input, an unclosed object, a missing value, an empty element between two
  // commas, an unterminated block comment and an unterminated string.
  for (const char* bad : {"", "{", "{\"a\": }", "[1,,]", "/* open", "{\"a\": \"unterminated}"}) {
    EXPECT_FALSE(parse_jsonc(bad)) << bad;
  }
}

TEST(DeclaredLayout, PathsAndIncludePrefixes) {
  using murkwall::init::include_prefix;
  using murkwall::init::normalise_relative;
  // Leading "./", doubled and trailing slashes and backslashes are folded away; "." becomes the
  // empty path.
  EXPECT_EQ(normalise_relative("./a//b/"), "a/b");
  EXPECT_EQ(normalise_relative("."), "");
  EXPECT_EQ(normalise_relative("a\\b"), "a/b");
  // Absolute paths, drive-letter paths and anything with a ".." segment are rejected, even "a/.."
  // that stays inside.
  for (const char* outside : {"/abs", "../x", "a/../../b", "a/..", "C:/x"}) EXPECT_FALSE(normalise_relative(outside)) << outside;

  struct Case {
    const char* entry;
    std::optional<std::string> path;
    bool wildcard;
  };
  // The prefix is the run of plain segments before the first wildcard segment, braces counting as
  // wildcards. A pattern that starts with a wildcard gives the empty prefix, and a plain file path
  // is returned whole, with wildcard false. Entries that leave the project or start with
  // node_modules give nothing.
  const std::vector<Case> cases = {
      {"source", "source", false},          {"./src/**/*", "src", true}, {"src/comp*.ts", "src", true},
      {"**/*.ts", "", true},                {"*.config.ts", "", true},   {"src/index.ts", "src/index.ts", false},
      {"lib/{a,b}/x.ts", "lib", true},      {"../shared/**", std::nullopt, true},
      // An installed package's declarations are no source root.
      {"node_modules/vite/client.d.ts", std::nullopt, false}, {"./node_modules/@types/**", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const auto prefix = include_prefix(c.entry);
    ASSERT_EQ(prefix.has_value(), c.path.has_value()) << c.entry;
    if (!prefix) continue;
    EXPECT_EQ(prefix->path, *c.path) << c.entry;
    EXPECT_EQ(prefix->wildcard, c.wildcard) << c.entry;
  }
}

TEST(DeclaredLayout, PackageEntryPointsAndWorkspaces) {
  using murkwall::init::package_entry_dirs;
  using murkwall::init::package_workspace_patterns;
  using murkwall::init::pnpm_workspace_patterns;
  // Each entry point contributes its first directory, from main and from every nested exports
  // condition, and the result is sorted without duplicates. index.d.ts has no directory, absolute
  // and ".." targets are dropped, and the bin target adds nothing.
  EXPECT_EQ(package_entry_dirs(json::parse(R"({
      "main": "./distribution/index.js", "types": "index.d.ts", "bin": {"x": "cli/x.js"},
      "exports": {".": {"import": {"types": "./esm/a.d.ts", "default": "./esm/a.js"}, "require": "./distribution/a.cjs"},
                  "./*": "./lib/*.js", "./abs": "/abs/x.js", "./up": "../x.js"}})")),
            (Strings{"distribution", "esm", "lib"}));
  // A document that is not an object has no entry points.
  EXPECT_TRUE(package_entry_dirs(json::parse("[1]")).empty());
  EXPECT_EQ(package_workspace_patterns(json::parse(R"({"workspaces": ["a/*", 3]})")), Strings{"a/*"});
  EXPECT_EQ(package_workspace_patterns(json::parse(R"({"workspaces": {"packages": ["b"]}})")), Strings{"b"});

  // Only the packages block is read. Comments, quotes, trailing comments and carriage returns are
  // stripped, negated entries are dropped, and lists under other keys such as catalog are ignored.
  EXPECT_EQ(pnpm_workspace_patterns("# top\npackages:\n  # comment\n  - 'packages/*'\n  - \"apps/**\"   # apps\n"
                                    "  - tools/x\r\n  - '!**/test/**'\ncatalog:\n  - not/a/package\n"),
            (Strings{"packages/*", "apps/**", "tools/x"}));
  // The inline list form is read as well, with the same negation rule.
  EXPECT_EQ(pnpm_workspace_patterns("onlyBuiltDependencies: [esbuild]\npackages: ['a/*', \"b\", '!c']\n"),
            (Strings{"a/*", "b"}));
  EXPECT_TRUE(pnpm_workspace_patterns("").empty());
  EXPECT_TRUE(pnpm_workspace_patterns("packages:\n").empty());
}
