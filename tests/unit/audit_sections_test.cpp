/*
 * Tests the audit's report sections, each built from parsed inputs such as measured files, churn
 * maps, commit groups, author counts or log text and returning finished lines, so most tests
 * compare whole line vectors, rank numbers, number formats and the caps on how many lines survive.
 * The report tests then check text and JSON rendering of a header, sections and notices, and the
 * guard that turns a thrown error into a one-notice report. The helper measured fills only the
 * MeasuredFile fields those sections read, and the last test reads real files from a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/report.hpp"
#include "audit/run.hpp"
#include "audit/sections.hpp"
#include "support/temp_dir.hpp"

using namespace murkwall::audit;
using murkwall::testing::TempDir;

namespace {

// size takes loc first, then the function count; the remaining MeasuredFile fields keep their
// defaults.
MeasuredFile measured(std::string path, uint32_t loc, uint32_t functions = 0, ExportSurface surface = {},
                      bool barrel = false) {
  MeasuredFile f;
  f.path = std::move(path);
  f.size = {loc, functions};
  f.surface = surface;
  f.barrel = barrel;
  return f;
}

}  // namespace

TEST(AuditHotspots, RankAndScore) {
  const std::vector<MeasuredFile> files = {measured("src/a.ts", 120, 0), measured("src/b.ts", 10, 3),
                                           measured("src/c.ts", 50, 1), measured("src/untouched.ts", 999, 9)};
  const ChurnMap window = {{"src/a.ts", 4}, {"src/b.ts", 6}, {"src/c.ts", 6}, {"src/gone.ts", 40}};
  const ChurnMap last30 = {{"src/b.ts", 6}};
  // Only files that are both measured and churned in the window are ranked: untouched.ts has no
  // churn and gone.ts no measurement. score is churn × loc × function count, with the count raised
  // to at least 1: a is 4·120·1 = 480, c 6·50·1 = 300, b 6·10·3 = 180. accel compares daily churn
  // over the last 30 days with daily churn over the 90-day window.
  const auto ranked = rank_hotspots(files, window, last30, 90);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].path, "src/a.ts");
  EXPECT_EQ(ranked[0].score, 480);  // the function factor is at least 1
  EXPECT_EQ(ranked[1].path, "src/c.ts");  // 300, before b's 180
  EXPECT_DOUBLE_EQ(ranked[2].accel, 3.0);  // (6 / 30) / (6 / 90)
  EXPECT_EQ(ranked[1].accel, 0.0);         // all churn before the last 30 days

  // Fourteen candidates keep ranks 1 to 10; equal scores keep the files' order.
  std::vector<MeasuredFile> many;
  ChurnMap churn;
  for (int i = 0; i < 14; ++i) {
    many.push_back(measured("src/f" + std::to_string(i) + ".ts", 10));
    churn["src/f" + std::to_string(i) + ".ts"] = 1;
  }
  // Every file scores 10·1·1 = 10, so the tie keeps input order and the cap of 10 drops f10 to
  // f13.
  const auto top = rank_hotspots(many, churn, {}, 90);
  ASSERT_EQ(top.size(), 10u);
  for (size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i].path, "src/f" + std::to_string(i) + ".ts");
}

TEST(AuditHotspots, Lines) {
  Hotspot h;
  h.path = "src/a.ts";
  h.churn = 4;
  h.loc = 120;
  h.score = 480;
  h.accel = 3.0;
  h.untested = true;
  h.growth = 12;
  // accel prints with two decimals, UNTESTED appears only when flagged, and growth appears as "+N
  // loc" only when positive, so -3 prints nothing; an infinite accel prints as a single symbol and
  // a score past 32 bits prints as a whole number.
  EXPECT_EQ(hotspot_line(1, h), "1. src/a.ts  churn=4 loc=120 score=480 accel=3.00  UNTESTED  +12 loc");
  h.untested = false;
  h.growth = -3;
  EXPECT_EQ(hotspot_line(2, h), "2. src/a.ts  churn=4 loc=120 score=480 accel=3.00");
  h.growth = 1;
  h.accel = std::numeric_limits<double>::infinity();
  EXPECT_EQ(hotspot_line(3, h), "3. src/a.ts  churn=4 loc=120 score=480 accel=\xE2\x88\x9E  +1 loc");
  h.growth = std::nullopt;
  h.untested = true;
  h.accel = 0.125;
  h.score = 12345678901.0;
  EXPECT_EQ(hotspot_line(10, h), "10. src/a.ts  churn=4 loc=120 score=12345678901 accel=0.12  UNTESTED");
}

TEST(AuditModuleShape, Graph) {
  // Of the mixed entries, only the three src sources become nodes, in input order; b's
  // dependencies are not an array, yet it still becomes a node with out 0.
  const auto modules = murkwall::checkers::parse_depcruise_modules(nlohmann::json::parse(R"({"modules": [
    {"source": "src/a.ts", "dependencies": [
      {"resolved": "src/b.ts"}, {"resolved": "src/b.ts"}, {"resolved": "src/a.ts"},
      {"resolved": "node_modules/x/index.js"}, {"resolved": 7}, "junk", {"module": "y"}]},
    {"source": "src/b.ts", "dependencies": "not an array"},
    {"source": "node_modules/x/index.js", "dependencies": [{"resolved": "src/b.ts"}]},
    {"source": 5},
    "junk",
    {"source": "src/c.ts", "dependencies": [{"resolved": "src/a.ts"}, {"resolved": "src/b.ts"}]}
  ]})"));
  ASSERT_TRUE(modules);
  // A dependency counts once per target and only when it resolves, as a string, to another src
  // node: a's duplicate b, its self-import and its node_modules target add nothing, so a has out
  // 1.
  const auto graph = build_module_graph(*modules);
  ASSERT_EQ(graph.size(), 3u);
  EXPECT_EQ(graph[0].source, "src/a.ts");
  EXPECT_EQ(graph[0].out, 1u);
  EXPECT_EQ(graph[0].in, 1u);
  EXPECT_EQ(graph[1].source, "src/b.ts");
  EXPECT_EQ(graph[1].out, 0u);
  EXPECT_EQ(graph[1].in, 2u);  // node_modules' import of it does not count
  EXPECT_EQ(graph[2].source, "src/c.ts");
  EXPECT_EQ(graph[2].out, 2u);
  EXPECT_EQ(graph[2].in, 0u);
  EXPECT_TRUE(build_module_graph({}).empty());
}

TEST(AuditModuleShape, Lines) {
  // File lines come first in file order, then graph lines in graph order. A file with at least 5
  // declarations is shallow at 9/10 exported but not at 8/10, 4/4 is too few, and a barrel line
  // follows the shallow one. A module is a fan-out god at out 8 or more (7 is not),
  // single-consumer with in 1 and out above 0, and godly.ts earns both.
  const std::vector<MeasuredFile> files = {
      measured("src/five.ts", 5, 0, {5, 5}),
      measured("src/nine.ts", 5, 0, {10, 9}),
      measured("src/eight.ts", 5, 0, {10, 8}),
      measured("src/four.ts", 5, 0, {4, 4}),
      measured("src/index.ts", 2, 0, {}, true),
      measured("src/both.ts", 5, 0, {5, 5}, true),
  };
  std::vector<GraphModule> graph = {{"src/god.ts", 0, 8}, {"src/one.ts", 1, 1}, {"src/lonely.ts", 1, 0},
                                    {"src/godly.ts", 1, 9}, {"src/seven.ts", 2, 7}};
  EXPECT_EQ(module_shape_lines(files, graph), (std::vector<std::string>{
                                                  "shallow export surface: src/five.ts (5/5 exported)",
                                                  "shallow export surface: src/nine.ts (9/10 exported)",
                                                  "barrel: src/index.ts",
                                                  "shallow export surface: src/both.ts (5/5 exported)",
                                                  "barrel: src/both.ts",
                                                  "fan-out god: src/god.ts (out=8)",
                                                  "single-consumer: src/one.ts (in=1 out=1)",
                                                  "fan-out god: src/godly.ts (out=9)",
                                                  "single-consumer: src/godly.ts (in=1 out=9)",
                                              }));

  // 25 candidate lines: the first 20 survive, file lines first.
  std::vector<MeasuredFile> barrels;
  for (int i = 0; i < 15; ++i) barrels.push_back(measured("src/b" + std::to_string(i) + ".ts", 1, 0, {}, true));
  std::vector<GraphModule> gods;
  for (int i = 0; i < 10; ++i) gods.push_back({"src/g" + std::to_string(i) + ".ts", 0, 8});
  // 15 barrel lines plus 10 god lines make 25; the cap of 20 keeps all the file lines and only g0
  // to g4.
  const auto cut = module_shape_lines(barrels, gods);
  ASSERT_EQ(cut.size(), 20u);
  EXPECT_EQ(cut[14], "barrel: src/b14.ts");
  EXPECT_EQ(cut[19], "fan-out god: src/g4.ts (out=8)");
}

TEST(AuditCoupling, Lines) {
  std::vector<CommitGroup> groups;
  const auto repeat = [&](CommitGroup g, int n) {
    for (int i = 0; i < n; ++i) groups.push_back(g);
  };
  repeat({"src/api/a.ts", "src/api/b.ts"}, 9);      // same module: never coupling
  repeat({"src/api/x.ts", "src/ui/x.tsx"}, 4);      // shared 4: too few
  repeat({"src/ui/y.tsx", "src/db/y.ts"}, 5);       // ratio 1.00
  repeat({"src/ui/z.tsx", "src/db/z.ts"}, 7);       // ratio 7/10: the smaller file has 10 commits
  repeat({"src/ui/z.tsx"}, 3);
  repeat({"src/db/z.ts"}, 4);
  repeat({"src/ui/w.tsx", "src/db/w.ts"}, 6);       // ratio 6/9 < 0.7
  repeat({"src/ui/w.tsx"}, 3);
  repeat({"src/db/w.ts"}, 3);
  repeat({"src/ui/my file.tsx", "src/db/q.ts"}, 8);  // a space in a path: the key does not split in two
  repeat({"src/ui/v.tsx", "lib/v.ts"}, 8);          // lib/v.ts is in no module
  repeat({"src/ui/u.tsx", "src/db/u.ts"}, 6);       // ratio 1.00, shared 6: ranks before y
  const auto tally = count_co_change(groups);
  ASSERT_TRUE(tally);
  // Every printed pair spans two modules, shares at least 5 commits and shares at least 0.7 of the
  // commits of its less-changed file: z's files have 10 and 11 commits, so 7/10 = 0.70 passes,
  // while w's 6/9 does not. Lines sort by ratio, then by shared count, and each pair is written in
  // pair-key order.
  EXPECT_EQ(coupling_lines(*tally, {"src"}), (std::vector<std::string>{
                                                 "1. src/db/u.ts \xE2\x86\x94 src/ui/u.tsx  shared=6 ratio=1.00",
                                                 "2. src/db/y.ts \xE2\x86\x94 src/ui/y.tsx  shared=5 ratio=1.00",
                                                 "3. src/db/z.ts \xE2\x86\x94 src/ui/z.tsx  shared=7 ratio=0.70",
                                             }));

  // Sixteen coupled pairs print ranks 1 to 15.
  std::vector<CommitGroup> many;
  for (int p = 0; p < 16; ++p) {
    // Sixteen pairs across src/a and src/b, each shared 5 times with ratio 1, exceed the cap of 15
    // lines.
    for (int i = 0; i < 5; ++i) many.push_back({"src/a/f" + std::to_string(p) + ".ts", "src/b/f" + std::to_string(p) + ".ts"});
  }
  const auto lines = coupling_lines(*count_co_change(many), {"src"});
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[14].substr(0, 4), "15. ");
}

TEST(AuditKnowledge, Lines) {
  const auto authors = [](std::vector<std::pair<std::string, uint32_t>> counts) {
    AuthorCounts a;
    for (auto& [name, n] : counts) {
      a.counts[name] = n;
      a.total += n;
    }
    return a;
  };
  const std::vector<ModuleAuthors> modules = {
      {"src/(root)", {}},
      {"src/api", authors({{"Ann", 5}, {"Bob", 3}})},
      {"src/db", authors({{"Cy", 4}})},
      {"src/ui", authors({{"Dee", 5}})},
      {"src/util", authors({{"Eve", 8}, {"Fay", 2}})},
  };
  // Each module with commits names its top author and that author's share, so Ann's 5 of 8 prints
  // as 62%; (root), with no commits, is left out, and lines run from the highest share down. The
  // warning marks Dee at 100% over 5 commits and Eve at 80% over 8, but not Cy, whose 100% rests
  // on 4. With equal counts, the name that sorts first is chosen.
  EXPECT_EQ(knowledge_lines(modules), (std::vector<std::string>{
                                          "src/db: Cy 100% (4 commits)",
                                          "src/ui: Dee 100% (5 commits)  \xE2\x9A\xA0 concentrated",
                                          "src/util: Eve 80% (8 commits)  \xE2\x9A\xA0 concentrated",
                                          "src/api: Ann 62% (5 commits)",
                                      }));
  // Equal counts name the same author on every run.
  EXPECT_EQ(knowledge_lines({{"src/x", authors({{"Zed", 2}, {"Amy", 2}})}}),
            (std::vector<std::string>{"src/x: Amy 50% (2 commits)"}));
}

TEST(AuditRatchet, Lines) {
  // The fields are baseline, current, added and resolved. Resolved above zero adds the progress
  // line and added above zero adds the regression line; both can appear together, and neither
  // appears when both are zero.
  EXPECT_EQ(ratchet_lines({10, 7, 0, 3}), (std::vector<std::string>{"baseline entries: 10", "current violations (filtered): 7",
                                                            "net progress: 3 resolved since baseline snapshot"}));
  EXPECT_EQ(ratchet_lines({2, 5, 3, 0}), (std::vector<std::string>{"baseline entries: 2", "current violations (filtered): 5",
                                                           "regression: +3 since baseline snapshot"}));
  EXPECT_EQ(ratchet_lines({4, 4, 0, 0}), (std::vector<std::string>{"baseline entries: 4", "current violations (filtered): 4"}));
  // One line fixed and another added: equal totals, yet the gate blocks the added one.
  EXPECT_EQ(ratchet_lines({4, 4, 1, 1}),
            (std::vector<std::string>{"baseline entries: 4", "current violations (filtered): 4",
                                      "net progress: 1 resolved since baseline snapshot",
                                      "regression: +1 since baseline snapshot"}));
}

TEST(AuditRatchet, BurnDown) {
  struct Case {
    std::vector<BaselineSnapshot> snapshots;
    std::optional<std::string> line;
  };
  // Only the first and last snapshots matter, so the 99 between them is ignored. The rate is the
  // drop from first to last per day between their dates, and the ETA is the last total divided by
  // the rate, rounded: 20 to 10 over ten days gives 1.00 a day and ~10 days, and 8 left at 0.25 a
  // day gives ~32. A rate at or below zero, or nothing left, prints n/a.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{10, "2024-01-01T00:00:00+00:00"}}, std::nullopt},
      {{{10, "2024-01-01T00:00:00+00:00"}, {99, "2024-01-02T00:00:00+00:00"}, {14, "2024-01-03T00:00:00+00:00"}},
       "burn-down: -2.00 entries/day  ETA n/a"},
      {{{20, "2024-01-01T00:00:00+00:00"}, {10, "2024-01-11T00:00:00+00:00"}}, "burn-down: 1.00 entries/day  ETA ~10 days"},
      {{{20, "2024-01-01T00:00:00+00:00"}, {0, "2024-01-11T00:00:00+00:00"}}, "burn-down: 2.00 entries/day  ETA n/a"},
      {{{9, "2024-01-01T00:00:00Z"}, {8, "2024-01-05T00:00:00Z"}}, "burn-down: 0.25 entries/day  ETA ~32 days"},
      {{{7, "2024-01-01T00:00:00Z"}, {3, "2024-01-05T00:00:00Z"}}, "burn-down: 1.00 entries/day  ETA ~3 days"},
      // 5 left at 2 a day: 2.5 days rounds half upward
      {{{9, "2024-01-01T00:00:00Z"}, {5, "2024-01-03T00:00:00Z"}}, "burn-down: 2.00 entries/day  ETA ~3 days"},
      // same instant: no days, no rate
      {{{9, "2024-01-01T00:00:00Z"}, {5, "2024-01-01T00:00:00Z"}}, "burn-down: 0.00 entries/day  ETA n/a"},
      // an unreadable date counts as 1970
      {{{9, "yesterday"}, {5, "1970-01-05T00:00:00Z"}}, "burn-down: 1.00 entries/day  ETA ~5 days"},
  };
  for (const Case& c : cases) EXPECT_EQ(burn_down_line(c.snapshots), c.line);
}

TEST(AuditExemptions, CheckerOff) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // Only checkers whose consecutiveFailures is a whole number of at least 2 are listed, sorted by
  // name: jscpd has 1, seeptrap's 2.0 is a float, -4 is negative and "9" is a string. Text that is
  // not JSON, or that has no object under checkers, gives no lines.
  const std::vector<Case> cases = {
      {R"({"version":1,"checkers":{"tsc":{"consecutiveFailures":3},"knip":{"consecutiveFailures":2},
          "jscpd":{"consecutiveFailures":1},"seeptrap":{"consecutiveFailures":2.0},
          "depcruise":{"consecutiveFailures":-4},"type-coverage":{"consecutiveFailures":"9"},"x":7}})",
       {"CHECKER OFF: knip (2 consecutive infra failures)", "CHECKER OFF: tsc (3 consecutive infra failures)"}},
      {R"({"checkers":{"tsc":{"consecutiveFailures":1},"knip":{"consecutiveFailures":1}}})", {}},
      {R"({"checkers":{"tsc":{"consecutiveFailures":12345678901}}})",
       {"CHECKER OFF: tsc (12345678901 consecutive infra failures)"}},
      {R"([1,{"tsc":{"consecutiveFailures":5}}])", {}},
      {R"({"checkers":[{"consecutiveFailures":5}]})", {}},
      {R"({"version":1})", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(checker_off_lines(c.text), c.lines) << c.text;
}

TEST(AuditGateEffectiveness, Lines) {
  // nullopt means no line parsed as JSON or the text was not UTF-8, which is distinct from a
  // section with no lines.
  EXPECT_FALSE(gate_effectiveness_lines(""));
  EXPECT_FALSE(gate_effectiveness_lines("garbage\n{broken\n\n"));
  EXPECT_FALSE(gate_effectiveness_lines("{\"rule\":\"r\xFF\"}\n"));  // not UTF-8 text
  // JSON lines that are no incident records give the section without lines.
  EXPECT_EQ(gate_effectiveness_lines("[1]\n{\"rule\":5}\n"), std::vector<std::string>{});

  // The header counts 14 records: two no-any, the model line without a rule, and r10 to r20, while
  // garbage is skipped. Groups sort by count, then by name, so no-any leads and the rest follow
  // alphabetically.
  std::string log = "garbage\n{\"rule\":\"no-any\"}\n{\"rule\":\"no-any\"}\n{\"model\":\"m\"}\n";
  for (int i = 0; i < 11; ++i) log += "{\"rule\":\"r" + std::to_string(10 + i) + "\"}\n";
  const auto lines = gate_effectiveness_lines(log);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 11u);
  EXPECT_EQ((*lines)[0], "14 incident(s) stopped (gate effectiveness)");
  EXPECT_EQ((*lines)[1], "  no-any: 2");
  EXPECT_EQ((*lines)[2], "  r10: 1");
  EXPECT_EQ((*lines)[10], "  r18: 1");  // ten groups: "unknown" and later keys are cut
}

TEST(AuditReport, RenderText) {
  AuditReport r;
  r.header = "MURKWALL AUDIT \xE2\x80\x94 shop \xE2\x80\x94 window 90d";
  r.sections = {{"Module shape", {}}, {"Knowledge concentration", {"src/a: Ann 100% (1 commits)"}}};
  r.notices = {"hotspots skipped (no git history)", "co-change skipped (no git history)"};
  // Sections print as titled blocks, with a placeholder when empty, separated by blank lines, and
  // notices follow under "-- skipped --"; only the header-only report ends with a newline.
  EXPECT_EQ(render_audit_text(r),
            "MURKWALL AUDIT \xE2\x80\x94 shop \xE2\x80\x94 window 90d\n\n"
            "== Module shape ==\n(nothing to report)\n\n"
            "== Knowledge concentration ==\nsrc/a: Ann 100% (1 commits)\n\n"
            "-- skipped --\nhotspots skipped (no git history)\nco-change skipped (no git history)");
  r.notices.clear();
  r.sections.clear();
  EXPECT_EQ(render_audit_text(r), "MURKWALL AUDIT \xE2\x80\x94 shop \xE2\x80\x94 window 90d\n");
}

TEST(AuditReport, RenderJson) {
  AuditReport r;
  r.header = "H \xE2\x80\x94 x";
  r.sections = {{"Module shape", {}}, {"Gate effectiveness", {"a \"quoted\" line"}}};
  r.notices = {"n1"};
  // Keys come in the order header, sections, notices; quotes are escaped, non-ASCII bytes are
  // written as they are, and an empty report still carries all three keys.
  EXPECT_EQ(render_audit_json(r),
            "{\"header\":\"H \xE2\x80\x94 x\",\"sections\":[{\"title\":\"Module shape\",\"lines\":[]},"
            "{\"title\":\"Gate effectiveness\",\"lines\":[\"a \\\"quoted\\\" line\"]}],\"notices\":[\"n1\"]}");
  EXPECT_EQ(render_audit_json(AuditReport{}), "{\"header\":\"\",\"sections\":[],\"notices\":[]}");
}

TEST(AuditReport, GuardTurnsFailuresIntoTheErrorReport) {
  const auto throws_runtime = []() -> AuditReport { throw std::runtime_error("index 7 out of range"); };
  const auto throws_other = []() -> AuditReport { throw 42; };
  const auto throws_empty = []() -> AuditReport { throw std::runtime_error(""); };
  // A runtime_error's message becomes the single notice "audit error: ..." under only the header,
  // while any other thrown value, or an empty message, reads "unknown error". The last argument
  // picks JSON; without a throw, the builder's own header is used.
  EXPECT_EQ(run_guarded("HEAD", throws_runtime, false), "HEAD\n\n-- skipped --\naudit error: index 7 out of range");
  EXPECT_EQ(run_guarded("HEAD", throws_other, false), "HEAD\n\n-- skipped --\naudit error: unknown error");
  EXPECT_EQ(run_guarded("HEAD", throws_empty, false), "HEAD\n\n-- skipped --\naudit error: unknown error");
  EXPECT_EQ(run_guarded("HEAD", throws_runtime, true),
            "{\"header\":\"HEAD\",\"sections\":[],\"notices\":[\"audit error: index 7 out of range\"]}");
  EXPECT_EQ(run_guarded("HEAD", [] { return AuditReport{"fine", {}, {}}; }, false), "fine\n");
}

TEST(AuditSections, MeasureFilesSkipsUnreadable) {
  TempDir dir;
  dir.write("src/a.ts", "export const a = 1\nexport const b = () => 2\n");
  dir.write("src/bad.ts", "const x = '\xFF'\n");
  dir.write("src/index.ts", "export * from './a'\n");
  // Each listed path is read under the root; missing files and files that are not UTF-8 are left
  // out, and the rest keep their input order.
  const auto files = measure_files(dir.path(), {"src/a.ts", "src/bad.ts", "src/missing.ts", "src/index.ts"});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "src/a.ts");
  EXPECT_EQ(files[0].size.loc, 2u);
  EXPECT_EQ(files[0].size.function_count, 1u);
  EXPECT_EQ(files[0].surface.exported, 2u);
  EXPECT_FALSE(files[0].barrel);
  EXPECT_EQ(files[1].path, "src/index.ts");
  EXPECT_TRUE(files[1].barrel);
}
