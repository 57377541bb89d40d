// The checker result cache's parts: the tree fingerprint follows every change a checker could see
// and none of the gate's own records; kept results come back field for field under their key only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "checkers/result_cache.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace murkwall::checkers;
using murkwall::config::ProjectConfig;
using murkwall::enumerate::GateModeKind;
using murkwall::testing::git;
using murkwall::testing::TempDir;

namespace {

// A throwaway git repository with one committed source under src, a .gitignore that ignores
// ignored/ and a config file under .murkwall, plus a ProjectConfig pointing at it with src as the
// only root and tsc enabled.
struct Repo {
  TempDir dir;
  ProjectConfig config;
  Repo() {
    git(dir.path(), {"init", "-q"});
    dir.write(".gitignore", "ignored/\n");
    dir.write("src/a.ts", "export const a = 1;\n");
    dir.write(".murkwall/config.toml", "[checkers.tsc]\n");
    git(dir.path(), {"add", "-A"});
    // The commit makes the index and the working tree agree, so each case's change is the only
    // difference either view can see.
    git(dir.path(), {"commit", "-q", "-m", "start"});
    config.repo_root = dir.path();
    config.config_dir = dir.path() / ".murkwall";
    config.roots = {"src"};
    config.checkers = std::make_shared<const json>(json{{"tsc", true}});
  }
  // sees_index picks the view the fingerprint covers: false for the working tree, true for the
  // index's content. An empty result becomes "none" so it compares like any other value.
  std::string fingerprint(bool sees_index = false) const {
    CheckerContext context{GateModeKind::Staged, std::vector<std::string>{"src/a.ts"}, dir.path(), sees_index};
    return tree_fingerprint(config, context).value_or("none");
  }
};

}  // namespace

TEST(ResultCache, TreeFingerprintFollowsWhatTheCheckersSee) {
  struct Case {
    const char* change;
    std::function<void(Repo&)> apply;
    bool changes_working_view;  // the checkers read the working tree
    bool changes_index_view;    // the checkers read the index's content
  };
  // An untracked file moves both views, while an unstaged edit or a deletion on disk moves only
  // the working one. The gate's records are not matched by .gitignore, yet neither view may change
  // when they do.
  const std::vector<Case> cases = {
      {"staged edit", [](Repo& r) { r.dir.write("src/a.ts", "export const a = 2;\n"); git(r.dir.path(), {"add", "-A"}); }, true, true},
      {"unstaged edit", [](Repo& r) { r.dir.write("src/a.ts", "export const a = 3;\n"); }, true, false},
      {"new untracked file", [](Repo& r) { r.dir.write("src/b.ts", "x\n"); }, true, true},
      {"tracked file deleted on disk", [](Repo& r) { fs::remove(r.dir.path() / "src/a.ts"); }, true, false},
      {"ignored file", [](Repo& r) { r.dir.write("ignored/out.js", "x\n"); }, false, false},
      {"the gate's own records", [](Repo& r) {
         r.dir.write(".murkwall/stats.jsonl", "{}\n");
         r.dir.write(".murkwall/cache/results/tsc.json", "{}\n");
       }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // A fresh repository per case keeps changes from piling up across cases.
    Repo r;
    const std::string working = r.fingerprint(false);
    const std::string index = r.fingerprint(true);
    ASSERT_NE(working, "none");
    // Fingerprinting twice with no change in between must give the same value, or no stored result
    // could ever match.
    EXPECT_EQ(r.fingerprint(false), working) << "stable while nothing changes";
    c.apply(r);
    EXPECT_EQ(r.fingerprint(false) != working, c.changes_working_view);
    EXPECT_EQ(r.fingerprint(true) != index, c.changes_index_view);
  }
  // Outside a repository there is nothing to fingerprint: nothing is served or kept.
  TempDir plain;
  ProjectConfig config;
  config.repo_root = plain.path();
  config.config_dir = plain.path() / ".murkwall";
  // A default CheckerContext in a directory that holds no git repository yields an empty optional.
  EXPECT_FALSE(tree_fingerprint(config, CheckerContext{}));
}

TEST(ResultCache, KeptResultsComeBackUnderTheirKeyOnly) {
  Repo r;
  // One note and one violation with every field set, so the round trip is checked field by field.
  CheckerOutput out{{}, {"a note"}};
  murkwall::finding::Violation v;
  v.rule_id = "tsc-TS2322";
  v.severity = "high";
  v.category = "types";
  v.file = "src/a.ts";
  v.line_text = "export const a: number = \"x\";";
  v.snippet = "Type 'string' is not assignable to type 'number'.";
  v.resolution = "Fix the type error — do not suppress.";
  v.engine = "checker:tsc";
  v.line = 7;
  v.excerpt = "…x…";
  out.violations.push_back(v);
  store_result(r.config, "tsc", "key-1", out);
  const auto back = load_cached_result(r.config, "tsc", "key-1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->violations, out.violations);
  EXPECT_EQ(back->notices, out.notices);
  EXPECT_FALSE(back->infra_failed());
  // A lookup hits only with the same checker name and the same key: another key or another checker
  // finds nothing.
  EXPECT_FALSE(load_cached_result(r.config, "tsc", "key-2"));
  EXPECT_FALSE(load_cached_result(r.config, "knip", "key-1"));

  // A failure is never kept; the entry before it stays.
  store_result(r.config, "tsc", "key-3", failed_output("tsc(tsconfig.json) failed: spawn failed"));
  EXPECT_FALSE(load_cached_result(r.config, "tsc", "key-3"));
  EXPECT_TRUE(load_cached_result(r.config, "tsc", "key-1"));

  // A damaged or planted entry serves nothing.
  const fs::path entry = r.dir.path() / ".murkwall/cache/results/tsc.json";
  // Invalid JSON, a finding whose ruleId is a number and a note that is a number each make the
  // entry unusable, even though its key matches.
  for (const std::string text : {"not json", R"({"key": "key-1", "findings": [{"ruleId": 1}], "notes": []})",
                                 R"({"key": "key-1", "findings": [], "notes": [3]})"}) {
    r.dir.write(".murkwall/cache/results/tsc.json", text);
    EXPECT_FALSE(load_cached_result(r.config, "tsc", "key-1")) << text;
  }
  fs::remove(entry);
  const fs::path elsewhere = r.dir.write("elsewhere.json", R"({"key": "key-1", "findings": [], "notes": []})");
  // The link points at a valid entry with the right key, so the link itself is the only reason
  // nothing is served.
  fs::create_symlink(elsewhere, entry);
  EXPECT_FALSE(load_cached_result(r.config, "tsc", "key-1")) << "never through a link";
}

// What keys a run: a checker without a tool, one opted out, or one whose tool is not installed
// under node_modules is never cached; options and the file set are part of the key.
TEST(ResultCache, KeysNameEveryInputAndOnlyInstalledTools) {
  Repo r;
  // The same staged view of src/a.ts that Repo::fingerprint uses.
  const CheckerContext context{GateModeKind::Staged, std::vector<std::string>{"src/a.ts"}, r.dir.path(), false};
  // A key needs the tool installed, and no node_modules exists yet.
  EXPECT_FALSE(result_key("tsc", true, r.config, context, "tree")) << "no typescript under node_modules";
  r.dir.write("node_modules/typescript/package.json", R"({"version": "5.9.3"})");
  const fs::path bin = r.dir.write("node_modules/.bin/tsc", "#!/bin/sh\n");
  // With the package manifest and an executable under node_modules/.bin in place, a key is
  // produced.
  fs::permissions(bin, fs::perms(0755));
  const auto key = result_key("tsc", true, r.config, context, "tree");
  ASSERT_TRUE(key);
  // The same inputs give the same key.
  EXPECT_EQ(result_key("tsc", true, r.config, context, "tree"), key);
  EXPECT_NE(result_key("tsc", true, r.config, context, "other tree"), key);
  // Options given as an object instead of true change the key.
  EXPECT_NE(result_key("tsc", json{{"incremental", false}}, r.config, context, "tree"), key);
  CheckerContext other_files = context;
  other_files.changed_files = std::vector<std::string>{"src/b.ts"};
  EXPECT_NE(result_key("tsc", true, r.config, other_files, "tree"), key);
  // A new version in the installed manifest changes the key.
  r.dir.write("node_modules/typescript/package.json", R"({"version": "5.9.4"})");
  EXPECT_NE(result_key("tsc", true, r.config, context, "tree"), key);
  // resultCache set to false opts out even with the tool installed.
  EXPECT_FALSE(result_key("tsc", json{{"resultCache", false}}, r.config, context, "tree"));
  EXPECT_FALSE(result_key("diff-shape", true, r.config, context, "tree"));
  EXPECT_FALSE(result_key("unknown", true, r.config, context, "tree"));
}
