// The tree the checkers of a commit run in: the incremental update of the shadow tree from a plan,
// its manifest, the mapping of reported paths back to the repository, and the choice of tsconfigs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "checkers/project_layout.hpp"
#include "checkers/shadow_tree.hpp"
#include "init/detect_stack.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"

namespace fs = std::filesystem;
using murkwall::checkers::ShadowEntry;
using murkwall::checkers::ShadowManifest;
using murkwall::checkers::ShadowPlan;
using murkwall::testing::TempDir;
using Kind = ShadowEntry::Kind;

namespace {

// Blobs from a fixed table; counts the objects asked for.
struct FakeObjects {
  // Blob contents keyed by object id.
  std::map<std::string, std::string> blobs;
  // Incremented once per id requested, found or not, so a test can see how many objects an update
  // read.
  size_t asked = 0;
  // The returned reader captures this, so the FakeObjects must outlive every call to it. An
  // unknown id comes back as nullopt in its position instead of failing the whole batch.
  murkwall::checkers::BlobReader reader() {
    return [this](const std::vector<std::string>& oids) -> murkwall::util::Result<std::vector<std::optional<std::string>>> {
      std::vector<std::optional<std::string>> out;
      for (const auto& oid : oids) {
        ++asked;
        const auto it = blobs.find(oid);
        out.push_back(it == blobs.end() ? std::nullopt : std::optional<std::string>(it->second));
      }
      return out;
    };
  }
};

// Builds a regular-file plan entry with mode 100644 by default. BuildsThenRewrites checks that
// 100755 yields an owner-executable file.
ShadowEntry file(const std::string& oid, const std::string& mode = "100644") { return {Kind::File, mode, oid}; }

// A missing or unreadable file reads as <missing>, so a comparison fails with a visible value
// instead of an error.
std::string read(const fs::path& path) {
  auto text = murkwall::util::read_file(path);
  return text ? *text : "<missing>";
}

class ShadowTreeTest : public ::testing::Test {
 protected:
  TempDir dir;
  // The shadow tree lives under the temporary folder and is separate from the work tree that Link
  // entries point into.
  fs::path root = dir.path() / "git/murkwall/shadow";
  fs::path work = dir.path() / "work";
  // Two versions of a.ts, the content of b, and l1, whose content is the target written for the
  // symlink.
  FakeObjects objects{{{"a1", "export const a = 1;\n"},
                       {"a2", "export const a = 2;\n"},
                       {"b1", "b\n"},
                       {"l1", "a.ts"}}};

  // Runs update_shadow_tree with this fixture's paths and reader. A failure is recorded and yields
  // an empty manifest, so the test can continue.
  ShadowManifest update(const std::optional<ShadowManifest>& previous, const ShadowPlan& plan, size_t* written) {
    auto result = murkwall::checkers::update_shadow_tree(root, work, previous, plan, objects.reader(), written);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : ShadowManifest{};
  }
};

TEST_F(ShadowTreeTest, BuildsThenRewritesOnlyWhatChanged) {
  // Gives the node_modules Link entry a real target in the work tree.
  fs::create_directories(work / "node_modules/.bin");
  ShadowPlan plan = {{"src/a.ts", file("a1")},
                     {"src/deep/b.ts", file("b1", "100755")},
                     {"src/link.ts", {Kind::Symlink, "120000", "l1"}},
                     {"node_modules", {Kind::Link, {}, {}}}};
  size_t written = 0;
  ShadowManifest first = update(std::nullopt, plan, &written);
  // The first build writes all four entries: two files, the symlink and the node_modules link.
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(read(root / "src/a.ts"), "export const a = 1;\n");
  EXPECT_EQ(fs::status(root / "src/deep/b.ts").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(root / "src/link.ts"), "a.ts");
  EXPECT_EQ(fs::read_symlink(root / "node_modules"), work / "node_modules");

  // The manifest survives its file form.
  const auto parsed = murkwall::checkers::parse_shadow_manifest(murkwall::checkers::format_shadow_manifest(first));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->work_tree, work.string());
  ASSERT_EQ(parsed->records.size(), 4u);
  EXPECT_EQ(parsed->records.at("src/deep/b.ts").entry, file("b1", "100755"));
  // Record timestamps survive the round trip, not only the entries.
  EXPECT_EQ(parsed->records.at("src/a.ts").mtime_ns, first.records.at("src/a.ts").mtime_ns);

  // One staged change, one staged deletion: one file written, one removed with its empty folder.
  objects.asked = 0;
  plan["src/a.ts"] = file("a2");
  plan.erase("src/deep/b.ts");
  const ShadowManifest second = update(parsed, plan, &written);
  EXPECT_EQ(written, 1u);
  // Only the changed blob is fetched. The unchanged symlink and link are not read again.
  EXPECT_EQ(objects.asked, 1u);
  EXPECT_EQ(read(root / "src/a.ts"), "export const a = 2;\n");
  EXPECT_FALSE(fs::exists(root / "src/deep"));
  EXPECT_FALSE(second.records.contains("src/deep/b.ts"));

  // Nothing changed: nothing written. A file disturbed behind the tree's back is put right.
  update(second, plan, &written);
  EXPECT_EQ(written, 0u);
  // Overwriting the file with different, longer content makes the next update write it again from
  // the plan, even though the manifest is the same.
  std::ofstream(root / "src/a.ts") << "tampered with, and longer than before\n";
  update(second, plan, &written);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(read(root / "src/a.ts"), "export const a = 2;\n");
}

TEST_F(ShadowTreeTest, PathsThatChangeKindAndUnknownStatesRebuild) {
  size_t written = 0;
  ShadowManifest first = update(std::nullopt, {{"gen", file("b1")}, {"keep.ts", file("a1")}}, &written);
  // "gen" turns from a file into a folder holding a file.
  ShadowManifest second = update(first, {{"gen/x.ts", file("a1")}, {"keep.ts", file("a1")}}, &written);
  // Only gen/x.ts is written. keep.ts is unchanged, and the file gen gives way to a folder.
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(read(root / "gen/x.ts"), "export const a = 1;\n");

  // Without a manifest (or for another working tree) the tree is emptied and rebuilt: a stray
  // file left by a run that was cut short goes.
  std::ofstream(root / "stray.ts") << "x";
  // No previous manifest forces a full rebuild, which removes both stray.ts and gen.
  update(std::nullopt, {{"keep.ts", file("a1")}}, &written);
  EXPECT_EQ(written, 1u);
  EXPECT_FALSE(fs::exists(root / "stray.ts"));
  EXPECT_FALSE(fs::exists(root / "gen"));
  ShadowManifest elsewhere = second;
  elsewhere.work_tree = "/somewhere/else";
  // A manifest recorded for another work tree also forces a rebuild, so keep.ts is written again.
  update(elsewhere, {{"keep.ts", file("a1")}}, &written);
  EXPECT_EQ(written, 1u);

  // A missing object is an error, not a half-written tree that passes for the index.
  auto missing = murkwall::checkers::update_shadow_tree(root, work, std::nullopt, {{"x.ts", file("nope")}},
                                                        objects.reader());
  // The reader returns nullopt for "nope", and the update must report that as an error.
  EXPECT_FALSE(missing);
}

TEST_F(ShadowTreeTest, WorkspaceLinksAreKeptAsTheyStandAndResolveInsideTheTree) {
  const std::string target = "../../../lib";
  // A Kept entry carries its link target hex-encoded in the oid field.
  const std::string hex = murkwall::util::hex_text(target);
  const ShadowPlan plan = {{"packages/lib/index.ts", file("a1")},
                           {"packages/app/node_modules/@s/lib", {Kind::Kept, {}, hex}}};
  size_t written = 0;
  const ShadowManifest first = update(std::nullopt, plan, &written);
  // Two writes: the file and the kept link.
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(fs::read_symlink(root / "packages/app/node_modules/@s/lib"), target);
  // The link sits in packages/app/node_modules/@s. Three levels up reaches packages, so
  // ../../../lib resolves to packages/lib inside the shadow tree.
  EXPECT_EQ(read(root / "packages/app/node_modules/@s/lib/index.ts"), "export const a = 1;\n");
  const auto parsed = murkwall::checkers::parse_shadow_manifest(murkwall::checkers::format_shadow_manifest(first));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->records.at("packages/app/node_modules/@s/lib").entry, plan.at("packages/app/node_modules/@s/lib"));
  // The kept entry round-trips unchanged, so a second update writes nothing.
  update(parsed, plan, &written);
  EXPECT_EQ(written, 0u);
}

TEST(ShadowManifest, RefusesWhatItDidNotWrite) {
  // Texts given an explicit length keep their embedded NUL separators; std::string built from a
  // plain pointer would stop at the first NUL. The five texts are: empty, a header alone, a record
  // with a ../ path, an unknown kind letter, and a non-numeric field.
  for (const std::string& text : {std::string(), std::string("R /w"), std::string("R /w\0F 100644 a1 1 2 ../x\0", 23),
                                 std::string("R /w\0Q - - 0 0 x\0", 17), std::string("R /w\0F 100644 a1 one 2 x\0", 25)}) {
    EXPECT_FALSE(murkwall::checkers::parse_shadow_manifest(text)) << text;
  }
}

TEST(MapToRepository, ReportedPathsBecomeRepositoryRelative) {
  const fs::path tree = "/repo/.git/murkwall/shadow";
  const fs::path work = "/repo";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/a.ts", "src/a.ts"},
      {"/repo/.git/murkwall/shadow/src/a.ts", "src/a.ts"},
      {"/repo/node_modules/x/index.d.ts", "node_modules/x/index.d.ts"},
      {"../../../packages/b/src/c.ts", "packages/b/src/c.ts"},
      {"/elsewhere/lib.d.ts", "/elsewhere/lib.d.ts"},
  };
  for (const auto& [reported, expected] : cases) {
    // Paths inside the shadow tree or the work tree become repository-relative.
    // ../../../packages/b/src/c.ts climbs from the shadow tree to /repo and maps to
    // packages/b/src/c.ts. A path outside both stays absolute.
    EXPECT_EQ(murkwall::checkers::map_to_repository(reported, tree, work), expected) << reported;
  }
  // A folder named shadow-run- plus a suffix counts as temporary; the persistent shadow tree does
  // not.
  EXPECT_TRUE(murkwall::checkers::is_temporary_tree("/repo/.git/murkwall/shadow-run-a1b2c3"));
  EXPECT_FALSE(murkwall::checkers::is_temporary_tree(tree));
}

TEST(InitTscProjects, EachWorkspacePackageTsconfigIsListed) {
  TempDir dir;
  dir.write("package.json", R"({"private": true, "workspaces": ["packages/*"]})");
  dir.write("node_modules/.bin/tsc", "");
  dir.write("packages/a/tsconfig.json", "{}");
  dir.write("packages/a/src/x.ts", "export {};\n");
  // Package b has sources but no tsconfig, so only a's tsconfig is listed.
  dir.write("packages/b/src/y.ts", "export {};\n");
  const auto stack = murkwall::init::detect_stack(dir.path());
  ASSERT_TRUE(stack.checkers);
  EXPECT_EQ((*stack.checkers)["tsc"], nlohmann::json({{"projects", {"packages/a/tsconfig.json"}}}));
}

TEST(TsconfigsFor, EachGatedFileGetsTheTsconfigThatHoldsIt) {
  TempDir dir;
  for (const char* rel : {"tsconfig.json", "packages/a/tsconfig.json", "packages/b/tsconfig.json", "tools/x/tsconfig.json"}) {
    dir.write(rel, "{}");
  }
  using Files = std::optional<std::vector<std::string>>;
  const std::vector<std::string> listed = {"tsconfig.json", "packages/a/tsconfig.json", "packages/b/tsconfig.json"};
  struct Case {
    Files files;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {Files{{"packages/b/src/x.ts"}}, {"packages/b/tsconfig.json"}},
      {Files{{"packages/b/src/x.ts", "packages/a/y.tsx", "packages/a/z.ts"}},
       {"packages/a/tsconfig.json", "packages/b/tsconfig.json"}},
      // Under no listed package: the nearest tsconfig.json beats the root's.
      {Files{{"tools/x/src/t.ts"}}, {"tools/x/tsconfig.json"}},
      {Files{{"scripts/s.ts"}}, {"tsconfig.json"}},
      // Any gated file picks its own package's tsconfig, TypeScript or not.
      {Files{{"packages/b/src/App.vue"}}, {"packages/b/tsconfig.json"}},
      {Files{{"src/a.js"}}, {"tsconfig.json"}},
      // A full scan: every listed tsconfig.
      {std::nullopt, listed},
  };
  // Each gated file picks its listed package's tsconfig or else its nearest one, and duplicates
  // collapse: three files in two packages give two tsconfigs. nullopt means a full scan and
  // returns the whole listed set.
  for (const Case& c : cases) {
    EXPECT_EQ(murkwall::checkers::tsconfigs_for(dir.path(), listed, c.files), c.expected)
        << (c.files ? c.files->front() : "full");
  }
  // Nothing listed: the nearest one still serves.
  EXPECT_EQ(murkwall::checkers::tsconfigs_for(dir.path(), {}, Files{{"packages/a/src/q.ts"}}),
            std::vector<std::string>{"packages/a/tsconfig.json"});
  // No tsconfig holds the file: every listed one runs.
  TempDir rootless;
  rootless.write("packages/a/tsconfig.json", "{}");
  rootless.write("packages/b/tsconfig.json", "{}");
  const std::vector<std::string> packages = {"packages/a/tsconfig.json", "packages/b/tsconfig.json"};
  // This tree has no root tsconfig, so docs/d.ts lies under none, and every listed tsconfig is
  // returned.
  EXPECT_EQ(murkwall::checkers::tsconfigs_for(rootless.path(), packages, Files{{"docs/d.ts"}}), packages);
}

}  // namespace
