// The audit over real git histories: backdated commits by several authors, a rename, a merge and a
// baseline committed several times; and over projects without usable history or with broken gate
// files, where every missing fact becomes a notice and the audit still reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audit/run.hpp"
#include "gate/baseline_command.hpp"
#include "gate/run.hpp"
#include "support/gate_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"
#include "util/process.hpp"

using namespace murkwall;
using murkwall::testing::TempDir;
namespace mt = murkwall::testing;
namespace fs = std::filesystem;

namespace {

// Read once, so every backdated commit and every audit run in a test measure days from the same
// instant; a commit made with days_ago=100 is dated kNow minus 8,640,000 seconds.
const time_t kNow = std::time(nullptr);
// The byte sequence the audit prints between the header's fields and before the astDisable
// question; the tests splice it in with fmt rather than spelling it out in each expected string.
const char* const kDash = "\xE2\x80\x94";

/// A repository whose commits carry chosen authors and dates (whole days before now).
class History {
 public:
  // Runs git init in the root, so a History must exist before any write or commit. The tree is
  // then a repository even before its first commit, which the JSON test without history relies on.
  explicit History(const fs::path& root) : root_(root) { git({"init", "-q"}); }

  // Runs one git command in the repository with the author and committer name, email and both
  // dates set from author and days_ago, so the order and age of commits are set by the caller
  // rather than by the clock.
  void git(const std::vector<std::string>& args, const std::string& author = "Ann", int days_ago = 0) const {
    util::ProcessSpec spec;
    // These settings keep runs independent of the user's git config: the first branch is named
    // main, which the later checkout of main needs, commits are not signed, and merges do not
    // stash.
    spec.argv = {"git", "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false", "-c", "merge.autoStash=false"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.cwd = root_;
    // Git's raw date form, seconds since the epoch plus a UTC offset; for days_ago = 85 - 5 * 1 =
    // 80 this is kNow minus 6,912,000.
    const std::string date = "@" + std::to_string(kNow - static_cast<time_t>(days_ago) * 86400) + " +0000";
    const std::string email = author + "@example.com";
    spec.env_set = {{"GIT_AUTHOR_NAME", author},  {"GIT_AUTHOR_EMAIL", email}, {"GIT_COMMITTER_NAME", author},
                    {"GIT_COMMITTER_EMAIL", email}, {"GIT_AUTHOR_DATE", date},   {"GIT_COMMITTER_DATE", date}};
    auto r = util::run_process(spec);
    // ASSERT in a void helper returns from the helper only, but the test is still marked failed;
    // the message names the subcommand and gives git's stderr or the launch error.
    ASSERT_TRUE(r && r->success()) << "git " << args.front() << ": " << (r ? r->err : r.error());
  }

  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root_ / rel).parent_path());
    // Binary mode writes the text byte for byte, so line counts and line hashes come out as the
    // tests expect.
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }

  void append(const std::string& rel, const std::string& text) const {
    // Creates no parent directories, so the file's directory must already exist.
    std::ofstream(root_ / rel, std::ios::binary | std::ios::app) << text;
  }

  /// Stages everything and commits it as `author`, `days_ago` days ago.
  void commit(const std::string& author, int days_ago, const std::string& message = "change") const {
    // Stages new, changed and deleted files alike.
    git({"add", "-A"}, author, days_ago);
    // --allow-empty keeps the helper from failing when nothing changed since the last commit.
    git({"commit", "-q", "--allow-empty", "-m", message}, author, days_ago);
  }

 private:
  fs::path root_;
};

// Baseline JSON whose ids are 16-digit hex counters starting at 1; they match no line of any tree,
// so only the number of entries matters.
std::string baseline_with(int entries) {
  std::vector<std::vector<std::string>> members;
  for (int i = 0; i < entries; ++i) members.push_back({fmt::format("{:016x}", i + 1), "no-todo", "src/main.ts"});
  return mt::baseline_json(members);
}

// A baseline accepting the no-todo violation of each (file, line) of `held`, and `extra` entries
// that no line of the tree matches (resolved since).
std::string baseline_holding(const std::vector<std::pair<std::string, std::string>>& held, int extra) {
  std::vector<std::vector<std::string>> members;
  // regex_line_hash gives the id the gate derives for this rule, file and line, so these entries
  // absorb the tree's real violations.
  for (const auto& [file, line] : held) members.push_back({mt::regex_line_hash("no-todo", file, line), "no-todo", file});
  for (int i = 0; i < extra; ++i) members.push_back({fmt::format("{:016x}", i + 1), "no-todo", "src/main.ts"});
  return mt::baseline_json(members);
}

config::ProjectConfig audit_config(const TempDir& dir) {
  auto cfg = mt::project_config(dir, {mt::rule("no-todo", "TODO", "high")});
  cfg.exts = {".ts", ".tsx"};
  return cfg;
}

// Returns nullptr when no section has the title; tests that dereference the result directly need
// that section to exist, and use ASSERT_NE where its presence is the point.
const audit::AuditSection* find_section(const audit::AuditReport& report, const std::string& title) {
  for (const auto& s : report.sections) {
    if (s.title == title) return &s;
  }
  return nullptr;
}

std::vector<std::string> titles(const audit::AuditReport& report) {
  std::vector<std::string> out;
  for (const auto& s : report.sections) out.push_back(s.title);
  return out;
}

// Takes a copy and sorts it, for sections whose line order the test does not pin.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string suppression(const std::string& id, const std::string& file, const std::string& line) {
  // Doubled braces are literal braces for fmt; lineHash is the SHA-1 hex of the exact line text.
  return fmt::format(R"({{"id":"{}","file":"{}","lineHash":"{}"}})", id, file, util::sha1_hex(line));
}

// Builds the project the main test audits. Its history, oldest first:
//   200d Ann   initial files, baseline of 6
//   100d Ann   users.ts grows to 5 lines, baseline of 5      <- the newest commit before a 90-day window
//   80..55d Ann six commits touching users.ts and store.ts together
//   50d  Ann   baseline of 4
//   40d  Cy    src/db/extra.ts on a branch, merged at 38d; main.ts touched at 39d on main
//   29d  Ann   baseline.json committed broken
//   20d  Bob   src/ui/old.tsx renamed to src/ui/button.tsx
//   10d  Bob   button.tsx rewritten; Ann: baseline of 3
//    5d  Bob   button.tsx grows
void build_rich_project(const TempDir& dir) {
  // store.ts is the only source with a .test sibling, and the only hotspot below that is not
  // marked UNTESTED.
  History h(dir.path());
  h.write("src/api/users.ts", "export function getUser() {\n  return 1\n}\n");
  h.write("src/db/store.ts", "export const store = new Map()\n");
  h.write("src/db/store.test.ts", "import './store'\n");
  h.write("src/ui/old.tsx", "export const Old = () => null\n");
  h.write("src/main.ts", "export const main = 1 // TODO wire\n");
  h.write("src/index.ts", "export * from './api/users'\nexport * from './db/store'\n");
  // The baseline is later rewritten with 5 and 4 entries, then as a broken file, then with 3,
  // which gives the ratchet section a series of committed snapshots.
  h.write(".murkwall/baseline.json", baseline_with(6));
  h.commit("Ann", 200, "initial");

  // users.ts grows from 3 lines to 5 here, outside a 90-day window.
  h.append("src/api/users.ts", "// v1\n// v2\n");
  h.write(".murkwall/baseline.json", baseline_with(5));
  h.commit("Ann", 100);

  // Six commits at 80, 75, 70, 65, 60 and 55 days ago, each touching both files: users.ts ends at
  // 11 lines (3 + 2 + 6) and store.ts at 7. Each file has churn 6 in the window, and because the
  // two always change together their coupling ratio is 1.00.
  for (int i = 1; i <= 6; ++i) {
    h.append("src/api/users.ts", fmt::format("export const v{} = () => {}\n", i, i));
    h.append("src/db/store.ts", fmt::format("// change {}\n", i));
    h.commit("Ann", 85 - 5 * i);
  }
  h.write(".murkwall/baseline.json", baseline_with(4));
  h.commit("Ann", 50);

  // The merge later brings in the other author's extra.ts commit. That makes seven commits under
  // src/db in the window, so the top author's share there is 6 of 7, shown as 86%.
  h.git({"checkout", "-q", "-b", "feature"});
  h.write("src/db/extra.ts", "export const extra = 2 // TODO later\n");
  h.commit("Cy", 40);
  h.git({"checkout", "-q", "main"});
  h.append("src/main.ts", "// touched\n");
  h.commit("Ann", 39);
  // --no-ff forces a real merge commit, dated 38 days ago.
  h.git({"merge", "-q", "--no-ff", "-m", "merge feature", "feature"}, "Ann", 38);

  // A baseline that is not JSON, committed 29 days ago; the ratchet figures must still come out of
  // the other snapshots.
  h.write(".murkwall/baseline.json", "<<<<<<< HEAD\n");
  h.commit("Ann", 29);
  // git mv stages the rename, and the commit records it under the second author.
  h.git({"mv", "src/ui/old.tsx", "src/ui/button.tsx"}, "Bob", 20);
  h.commit("Bob", 20, "rename");
  // Rewritten to 2 lines here and grown to 3 at five days ago, so button.tsx has churn 3 (rename,
  // rewrite, growth), all by one author.
  h.write("src/ui/button.tsx", "export const Button = () => null\nexport const Label = () => null\n");
  h.commit("Bob", 10);
  // The two TODO lines of the tree, and one entry resolved since.
  h.write(".murkwall/baseline.json", baseline_holding({{"src/main.ts", "export const main = 1 // TODO wire"},
                                                       {"src/db/extra.ts", "export const extra = 2 // TODO later"}},
                                                      1));
  h.commit("Ann", 10);
  h.append("src/ui/button.tsx", "// v3\n");
  h.commit("Bob", 5);

  // Gate files that are not part of the history.
  dir.write(".murkwall/suppressions.json",
            "{\"entries\":[" + suppression("any", "src/main.ts", "// touched") + "," +
                suppression("any", "src/deleted.ts", "gone") + "," +
                suppression("any", "src/api/users.ts", "export const v3 = () => 3") + "]}");
  // knip has 1 consecutive failure and tsc has 3; only tsc is reported as CHECKER OFF.
  dir.write(".murkwall/cache/checker-health.json",
            R"({"version":1,"checkers":{"knip":{"consecutiveFailures":1},"tsc":{"consecutiveFailures":3}}})");
  dir.write(".murkwall/stats.jsonl",
            "not json\n{\"rule\":\"no-todo\"}\n{\"rule\":\"no-any\"}\n\n{\"rule\":\"no-todo\"}\n{\"rule\":\"no-todo\"}\n");
}

}  // namespace

// Audits the history built above over 90 and then 30 days, and checks every section line for line.
TEST(AuditE2E, EverySectionOfARealHistory) {
  TempDir dir;
  build_rich_project(dir);
  auto cfg = audit_config(dir);
  // Given out of order here; the report lists them sorted.
  cfg.ast_disable = {"b-rule", "a-rule"};

  const audit::AuditReport report = audit::build_audit_report(cfg, 90);
  EXPECT_EQ(report.header, fmt::format("MURKWALL AUDIT {} {} {} window 90d", kDash, dir.path().filename().string(), kDash));
  EXPECT_EQ(titles(report), (std::vector<std::string>{"Hotspots (churn x size)", "Module shape", "Co-change coupling",
                                                      "Knowledge concentration", "Ratchet progress + burn-down",
                                                      "Exemptions & checker health", "Gate effectiveness"}));
  // With history and gate files present, the only notice left is the missing depcruise config.
  EXPECT_EQ(report.notices, std::vector<std::string>{"module graph skipped (no depcruise config)"});

  // The +N loc tail compares current size with size at the window's start. users.ts has 11 lines
  // now against 5 then, so +6; main.ts grew from 1 line to 2.
  EXPECT_EQ(find_section(report, "Hotspots (churn x size)")->lines,
            (std::vector<std::string>{
                "1. src/api/users.ts  churn=6 loc=11 score=462 accel=0.00  UNTESTED  +6 loc",
                "2. src/db/store.ts  churn=6 loc=7 score=42 accel=0.00  +6 loc",
                "3. src/ui/button.tsx  churn=3 loc=3 score=18 accel=3.00  UNTESTED",
                "4. src/main.ts  churn=1 loc=2 score=2 accel=0.00  UNTESTED  +1 loc",
                "5. src/db/extra.ts  churn=1 loc=1 score=1 accel=0.00  UNTESTED",
            }));
  EXPECT_EQ(sorted(find_section(report, "Module shape")->lines),
            (std::vector<std::string>{"barrel: src/index.ts", "shallow export surface: src/api/users.ts (7/7 exported)"}));
  EXPECT_EQ(find_section(report, "Co-change coupling")->lines,
            std::vector<std::string>{"1. src/api/users.ts \xE2\x86\x94 src/db/store.ts  shared=6 ratio=1.00"});
  // src/db: 6 of 7 commits in the window gives 86%. src/ui also has a single author but carries no
  // concentrated mark.
  EXPECT_EQ(find_section(report, "Knowledge concentration")->lines,
            (std::vector<std::string>{
                "src/api: Ann 100% (6 commits)  \xE2\x9A\xA0 concentrated",
                "src/ui: Bob 100% (3 commits)",
                "src/db: Ann 86% (6 commits)  \xE2\x9A\xA0 concentrated",
            }));
  EXPECT_EQ(find_section(report, "Ratchet progress + burn-down")->lines,
            (std::vector<std::string>{"baseline entries: 3", "current violations (filtered): 2",
                                      "net progress: 1 resolved since baseline snapshot",
                                      "burn-down: 0.02 entries/day  ETA ~190 days"}));
  // Three suppressions, one naming a file that does not exist, which counts as the single stale
  // one; knip's single failure produces no line.
  EXPECT_EQ(find_section(report, "Exemptions & checker health")->lines,
            (std::vector<std::string>{"active suppressions: 3", "stale suppressions (dry-run): 1",
                                      fmt::format("astDisable exemptions: a-rule, b-rule {} still justified?", kDash),
                                      "CHECKER OFF: tsc (3 consecutive infra failures)"}));
  // The four JSON records of stats.jsonl; the unparseable and empty lines add nothing.
  EXPECT_EQ(find_section(report, "Gate effectiveness")->lines,
            (std::vector<std::string>{"4 incident(s) stopped (gate effectiveness)", "  no-todo: 3", "  no-any: 1"}));

  // A 30-day window: only button.tsx and the baseline changed; the window start moves to the merge.
  const audit::AuditReport recent = audit::build_audit_report(cfg, 30);
  // In 30 days only button.tsx's three commits count; users.ts and store.ts drop out, and with
  // them the coupled pair.
  EXPECT_EQ(find_section(recent, "Hotspots (churn x size)")->lines,
            std::vector<std::string>{"1. src/ui/button.tsx  churn=3 loc=3 score=18 accel=1.00  UNTESTED"});
  EXPECT_EQ(find_section(recent, "Knowledge concentration")->lines,
            std::vector<std::string>{"src/ui: Bob 100% (3 commits)"});
  EXPECT_EQ(find_section(recent, "Co-change coupling")->lines, std::vector<std::string>{});
}

TEST(AuditE2E, TextAndJsonOfTheSameRun) {
  TempDir dir;
  build_rich_project(dir);
  const auto cfg = audit_config(dir);
  // false selects the text form, true the JSON form.
  const std::string text = audit::run_audit(cfg, 90, false);
  EXPECT_EQ(text.substr(0, text.find('\n')), audit::audit_header(cfg, 90));
  // Each section follows a blank line and starts with its title between == markers.
  EXPECT_NE(text.find("\n\n== Hotspots (churn x size) ==\n1. src/api/users.ts"), std::string::npos);
  EXPECT_NE(text.find("\n\n== Gate effectiveness ==\n4 incident(s) stopped (gate effectiveness)\n  no-todo: 3\n  no-any: 1\n"
                      "\n-- skipped --\nmodule graph skipped (no depcruise config)"),
            std::string::npos);
  EXPECT_EQ(text.back(), ')');  // no final newline: the command adds it

  const std::string json_text = audit::run_audit(cfg, 90, true);
  // The JSON form is printed on a single line.
  EXPECT_EQ(json_text.find('\n'), std::string::npos);
  const auto doc = nlohmann::ordered_json::parse(json_text);
  // Exactly three top-level members; ordered_json keeps the printed key order, so the first key
  // can be checked.
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc.begin().key(), "header");
  EXPECT_EQ(doc["sections"].size(), 7u);
  EXPECT_EQ(doc["sections"][0]["title"], "Hotspots (churn x size)");
  EXPECT_EQ(doc["notices"], nlohmann::ordered_json::array({"module graph skipped (no depcruise config)"}));
}

TEST(AuditE2E, GitRunsAFixedNumberOfTimes) {
  // 30 files in three modules, all changed in the window, and a baseline committed twice: git runs
  // for the window queries, the ten hotspots, the modules and the baseline's commits, never per file.
  TempDir dir;
  History h(dir.path());
  // i % 3 spreads the 30 files over m0, m1 and m2, ten per module.
  for (int i = 0; i < 30; ++i) h.write(fmt::format("src/m{}/f{}.ts", i % 3, i), "export const a = 1\n");
  h.write(".murkwall/baseline.json", baseline_with(2));
  h.commit("Ann", 120);
  for (int i = 0; i < 30; ++i) h.append(fmt::format("src/m{}/f{}.ts", i % 3, i), "export const b = () => 2\n");
  h.write(".murkwall/baseline.json", baseline_with(1));
  // All 30 files change in this commit, inside the window.
  h.commit("Bob", 10);

  TempDir bin;
  const auto real_git = util::find_on_path("git");
  ASSERT_TRUE(real_git);
  const fs::path log = bin.path() / "git.log";
  // The wrapper appends its first argument, the git subcommand, to git.log and then runs the real
  // git with all arguments. Only the audit's calls are logged, because the history above was built
  // before PATH changed.
  bin.write("git", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\nexec '{}' \"$@\"\n", log.string(),
                               real_git->string()));
  fs::permissions(bin.path() / "git", fs::perms(0755));
  // The wrapper's directory comes first, so the audit's lookup of git finds the wrapper.
  const std::string path = bin.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  mt::ScopedEnv env("PATH", path);

  const auto report = audit::build_audit_report(audit_config(dir), 90);
  // With 30 changed files the list stops at ten.
  EXPECT_EQ(find_section(report, "Hotspots (churn x size)")->lines.size(), 10u);
  std::ifstream in(log);
  std::map<std::string, int> calls;
  // One logged line per git call, tallied by subcommand name.
  for (std::string word; std::getline(in, word);) ++calls[word];
  // log: churn x2, commit groups, 3 modules + "src/(root)", the baseline's history; rev-list once;
  // show: ten hotspots + two baseline snapshots.
  EXPECT_EQ(calls, (std::map<std::string, int>{{"log", 8}, {"rev-list", 1}, {"show", 12}}));
}

TEST(AuditE2E, NoRepositoryStillReports) {
  TempDir dir;
  dir.write("src/a.ts", "export const a = 1\n");
  const auto cfg = audit_config(dir);
  // Without a repository, sections with no input read (nothing to report) in text. Every skipped
  // fact is listed under -- skipped -- in a fixed order, and there is no final newline.
  const std::string expected = fmt::format(
      "MURKWALL AUDIT {0} {1} {0} window 90d\n\n"
      "== Module shape ==\n(nothing to report)\n\n"
      "== Knowledge concentration ==\n(nothing to report)\n\n"
      "== Exemptions & checker health ==\nactive suppressions: 0\n\n"
      "-- skipped --\n"
      "hotspots skipped (no git history)\n"
      "module graph skipped (no depcruise config)\n"
      "co-change skipped (no git history)\n"
      "ratchet progress skipped (no valid baseline.json)\n"
      "gate effectiveness skipped (no stats.jsonl)",
      kDash, dir.path().filename().string());
  EXPECT_EQ(audit::run_audit(cfg, 90, false), expected);

  // Without git on the search path at all, the same report.
  TempDir empty_bin;
  {
    // PATH holds only an empty directory, so git cannot be found at all; the report must not
    // change.
    mt::ScopedEnv env("PATH", empty_bin.path().string());
    EXPECT_EQ(audit::run_audit(cfg, 90, false), expected);
  }
}

TEST(AuditE2E, JsonWithoutHistoryListsWhatWasSkipped) {
  TempDir dir;
  History h(dir.path());  // a repository without a single commit
  dir.write("src/a.ts", "export const a = 1 // TODO\n");
  dir.write(".murkwall/baseline.json", baseline_holding({{"src/a.ts", "export const a = 1 // TODO"}}, 1));
  dir.write(".murkwall/stats.jsonl", "{\"rule\":\"no-todo\"}\n");
  const std::string out = audit::run_audit(audit_config(dir), 90, true);
  // In JSON, sections with nothing to report keep an empty lines array. No burn-down line appears
  // without baseline commits, and the notices leave out the ratchet and stats facts that were
  // found.
  EXPECT_EQ(out, fmt::format(
                     R"j({{"header":"MURKWALL AUDIT {0} {1} {0} window 90d","sections":[)j"
                     R"j({{"title":"Module shape","lines":[]}},)j"
                     R"j({{"title":"Knowledge concentration","lines":[]}},)j"
                     R"j({{"title":"Ratchet progress + burn-down","lines":["baseline entries: 2","current violations (filtered): 1","net progress: 1 resolved since baseline snapshot"]}},)j"
                     R"j({{"title":"Exemptions & checker health","lines":["active suppressions: 0"]}},)j"
                     R"j({{"title":"Gate effectiveness","lines":["1 incident(s) stopped (gate effectiveness)","  no-todo: 1"]}}],)j"
                     R"j("notices":["hotspots skipped (no git history)","module graph skipped (no depcruise config)","co-change skipped (no git history)"]}})j",
                     kDash, dir.path().filename().string()));
}

TEST(AuditE2E, RatchetFiguresAgreeWithTheGate) {
  TempDir dir;
  History h(dir.path());
  const config::ProjectConfig cfg = audit_config(dir);
  // Runs the gate on src/a.ts alone at commit tier and returns how many violations it blocks.
  const auto gate_blocks = [&] {
    std::ostringstream out;
    const enumerate::GateMode mode{enumerate::GateModeKind::File, {"src/a.ts"}};
    return gate::run_gate(mode, cfg, gate::Tier::Commit, out).violations.size();
  };
  const auto ratchet_lines = [&] {
    return find_section(audit::build_audit_report(cfg, 90), "Ratchet progress + burn-down")->lines;
  };
  // The same line twice, both absorbed: the audit sees no regression, as the gate blocks nothing.
  dir.write("src/a.ts", "} catch {} // TODO\nok\n} catch {} // TODO\n");
  std::ostringstream out, err;
  // Writes the baseline from the current tree; the printed line gives the entry count and the
  // baseline path.
  ASSERT_EQ(*gate::baseline_command(cfg, false, false, out, err), 0);
  EXPECT_EQ(out.str(), fmt::format("murkwall: baseline written {} 2 entries \xE2\x86\x92 {}\n", kDash,
                                   cfg.baseline_path.string()));
  EXPECT_EQ(gate_blocks(), 0u);
  EXPECT_EQ(ratchet_lines(), (std::vector<std::string>{"baseline entries: 2", "current violations (filtered): 2"}));

  // A third copy: one regression in both.
  dir.write("src/a.ts", "} catch {} // TODO\nok\n} catch {} // TODO\n} catch {} // TODO\n");
  EXPECT_EQ(gate_blocks(), 1u);
  EXPECT_EQ(ratchet_lines(), (std::vector<std::string>{"baseline entries: 2", "current violations (filtered): 3",
                                                       "regression: +1 since baseline snapshot"}));

  // One copy fixed and another TODO added: equal totals, yet one resolved and one new.
  dir.write("src/a.ts", "} catch {} // TODO\nok\n// TODO other\n");
  EXPECT_EQ(gate_blocks(), 1u);
  EXPECT_EQ(ratchet_lines(), (std::vector<std::string>{"baseline entries: 2", "current violations (filtered): 2",
                                                       "net progress: 1 resolved since baseline snapshot",
                                                       "regression: +1 since baseline snapshot"}));
}

TEST(AuditE2E, ShallowCloneAndSingleBaselineCommit) {
  TempDir origin;
  History h(origin.path());
  h.write("src/a/x.ts", "export const x = 1\n");
  h.write(".murkwall/baseline.json", baseline_with(3));
  h.commit("Ann", 20);
  h.append("src/a/x.ts", "export const y = 2\n");
  h.write(".murkwall/baseline.json", baseline_with(2));
  h.commit("Bob", 10);

  TempDir parent;
  auto clone = util::run_process({"git", "clone", "-q", "--depth", "1", "file://" + origin.path().string(), "shallow"},
                                 parent.path());
  ASSERT_TRUE(clone && clone->success());
  const fs::path root = parent.path() / "shallow";
  // Starts from origin's config and repoints every path field to the clone, so nothing is read
  // from origin's tree.
  config::ProjectConfig cfg = audit_config(origin);
  cfg.repo_root = root;
  cfg.config_dir = root / ".murkwall";
  cfg.root_paths = {root / "src"};
  cfg.suppressions = cfg.config_dir / "suppressions.json";
  cfg.baseline_path = cfg.config_dir / "baseline.json";

  const auto report = audit::build_audit_report(cfg, 90);
  // The shallow history's one commit lists every file it holds.
  EXPECT_EQ(find_section(report, "Hotspots (churn x size)")->lines,
            std::vector<std::string>{"1. src/a/x.ts  churn=1 loc=2 score=2 accel=3.00  UNTESTED"});
  // One baseline commit: no burn-down line.
  EXPECT_EQ(find_section(report, "Ratchet progress + burn-down")->lines,
            (std::vector<std::string>{"baseline entries: 2", "current violations (filtered): 0",
                                      "net progress: 2 resolved since baseline snapshot"}));
  // Only the 10-day commit survives the shallow clone: one commit, by the second author.
  EXPECT_EQ(find_section(report, "Knowledge concentration")->lines,
            std::vector<std::string>{"src/a: Bob 100% (1 commits)"});
}

TEST(AuditE2E, BrokenGateFilesBecomeLinesAndNotices) {
  TempDir dir;
  dir.write("src/a.ts", "export const a = 1\n");
  dir.write(".murkwall/baseline.json", "{ \"entries\": [");
  dir.write(".murkwall/suppressions.json", "{\"entries\": {}}");
  // No line parses as JSON, which is reported the same way as a missing stats file.
  dir.write(".murkwall/stats.jsonl", "garbage\n{broken\n\n\xFF\xFE\n");
  // A JSON array where an object is expected; the health step adds no line for it.
  dir.write(".murkwall/cache/checker-health.json", "[1, {\"tsc\": {\"consecutiveFailures\": 9}}]");
  auto report = audit::build_audit_report(audit_config(dir), 90);
  // Notices come in a fixed order: hotspots, module graph, co-change, ratchet, gate effectiveness.
  ASSERT_EQ(report.notices.size(), 5u);
  // rfind at position 0 tests for a prefix; the parser's message after it is not pinned.
  EXPECT_EQ(report.notices[3].rfind("ratchet progress skipped (baseline malformed: ", 0), 0u) << report.notices[3];
  EXPECT_EQ(report.notices[4], "gate effectiveness skipped (no stats.jsonl)");
  EXPECT_EQ(find_section(report, "Exemptions & checker health")->lines,
            std::vector<std::string>{"suppressions.json malformed: \"entries\" is not an array"});

  // Health files of odd shapes add nothing; a checker entry of the right shape is still read
  // without a version member.
  const std::vector<std::pair<std::string, std::vector<std::string>>> health_cases = {
      {"{\"checkers\": 3}", {}},
      {"\xFF{}", {}},
      {"{\"checkers\": {\"knip\": {\"consecutiveFailures\": 2.0}, \"tsc\": {\"consecutiveFailures\": 2}}}",
       {"CHECKER OFF: tsc (2 consecutive infra failures)"}},
  };
  // A valid, empty suppressions file, so the section starts with a count of 0 and only the health
  // lines vary between cases.
  dir.write(".murkwall/suppressions.json", "{\"entries\": []}");
  // A non-object checkers member, a file starting with a byte that is not JSON, and a knip count
  // of 2.0: of these, only tsc's integer count yields a line.
  for (const auto& [text, expected] : health_cases) {
    dir.write(".murkwall/cache/checker-health.json", text);
    report = audit::build_audit_report(audit_config(dir), 90);
    std::vector<std::string> lines = {"active suppressions: 0"};
    lines.insert(lines.end(), expected.begin(), expected.end());
    EXPECT_EQ(find_section(report, "Exemptions & checker health")->lines, lines) << text;
  }

  // A cache path that is a file: the health step adds nothing.
  fs::remove_all(dir.path() / ".murkwall/cache");
  // The cache directory is replaced by a plain file, so the health file cannot be opened at all.
  dir.write(".murkwall/cache", "not a directory");
  report = audit::build_audit_report(audit_config(dir), 90);
  EXPECT_EQ(find_section(report, "Exemptions & checker health")->lines,
            std::vector<std::string>{"active suppressions: 0"});

  // Valid JSON lines that are not incident records: the section, with nothing to report.
  dir.write(".murkwall/stats.jsonl", "[1,2]\n{\"rule\": 5}\n");
  report = audit::build_audit_report(audit_config(dir), 90);
  ASSERT_NE(find_section(report, "Gate effectiveness"), nullptr);
  // Unlike the all-garbage file above, lines that parse keep the section, even when none of them
  // is an incident record.
  EXPECT_TRUE(find_section(report, "Gate effectiveness")->lines.empty());
}

TEST(AuditE2E, ModuleGraphFromDependencyCruiser) {
  TempDir dir;
  for (const char* f : {"src/hub.ts", "src/x.ts", "src/y.ts", "src/main.ts"}) dir.write(f, "const a = 1\n");
  dir.write(".murkwall/depcruise.cjs", "module.exports = {}\n");
  auto cfg = audit_config(dir);
  // Enables the depcruise checker; together with the config file written above, the audit then
  // runs the local binary.
  cfg.checkers = std::make_shared<const nlohmann::json>(nlohmann::json{{"depcruise", true}});
  const auto with_tool = [&](const std::string& output) {
    // The stub binary prints the given text verbatim through a quoted heredoc, so each case
    // controls exactly what the audit reads.
    dir.write("node_modules/.bin/depcruise", "#!/bin/sh\ncat <<'JSON'\n" + output + "\nJSON\n");
    fs::permissions(dir.path() / "node_modules/.bin/depcruise", fs::perms(0755));
    return audit::build_audit_report(cfg, 90);
  };

  std::string deps;
  // Eight dependencies of hub.ts, src/m0.ts to src/m7.ts, joined by commas.
  for (int i = 0; i < 8; ++i) deps += fmt::format(R"({}{{"resolved":"src/m{}.ts"}})", i ? "," : "", i);
  std::string modules = R"({"source":"src/hub.ts","dependencies":[)" + deps + "]}";
  for (int i = 0; i < 8; ++i) modules += fmt::format(R"(,{{"source":"src/m{}.ts","dependencies":[]}})", i);
  modules += R"(,{"source":"src/main.ts","dependencies":[{"resolved":"src/x.ts"}]})";
  // x.ts depends on y.ts and on a node_modules file. Only the src edge counts, so out=1, and the
  // node_modules file's edge back to x.ts adds nothing to its in=1, which comes from main.ts.
  modules += R"(,{"source":"src/x.ts","dependencies":[{"resolved":"src/y.ts"},{"resolved":"node_modules/z/i.js"}]})";
  modules += R"(,{"source":"src/y.ts","dependencies":[]})";
  modules += R"(,{"source":"node_modules/z/i.js","dependencies":[{"resolved":"src/x.ts"}]})";
  auto report = with_tool(R"({"modules":[)" + modules + R"(],"summary":{"violations":[]}})");
  EXPECT_EQ(find_section(report, "Module shape")->lines,
            (std::vector<std::string>{"fan-out god: src/hub.ts (out=8)", "single-consumer: src/x.ts (in=1 out=1)"}));
  EXPECT_EQ(report.notices, (std::vector<std::string>{"hotspots skipped (no git history)",
                                                      "co-change skipped (no git history)",
                                                      "ratchet progress skipped (no valid baseline.json)",
                                                      "gate effectiveness skipped (no stats.jsonl)"}));

  // Valid JSON without a modules member.
  report = with_tool(R"({"summary":{"violations":[]}})");
  EXPECT_EQ(report.notices[1], "module graph skipped (no depcruise output)");
  EXPECT_TRUE(find_section(report, "Module shape")->lines.empty());

  report = with_tool("this is not JSON");
  EXPECT_EQ(report.notices[1].rfind("module graph skipped (depcruise JSON parse error: ", 0), 0u) << report.notices[1];

  // With the binary gone, the notice names that cause instead of a problem with the output.
  fs::remove(dir.path() / "node_modules/.bin/depcruise");
  report = audit::build_audit_report(cfg, 90);
  EXPECT_EQ(report.notices[1], "module graph skipped (no local depcruise binary)");
}

TEST(AuditE2E, PathsOutsideAsciiAndWithSpacesMatchTheirFiles) {
  TempDir dir;
  History h(dir.path());
  // A directory and a file name made of multi-byte UTF-8, and a file name with a space; both must
  // be matched to their git paths.
  h.write("src/caf\xC3\xA9/men\xC3\xBC.ts", "export const a = 1\n");
  h.write("src/ui/my button.ts", "export const b = () => () => 1\n");
  h.commit("Ann", 120);
  // Five commits at 50 to 46 days ago touch both files, so each has churn 5 and grows from 1 line
  // to 6; the commit at 120 days falls outside the window.
  for (int i = 0; i < 5; ++i) {
    h.append("src/caf\xC3\xA9/men\xC3\xBC.ts", "// more\n");
    h.append("src/ui/my button.ts", "// more\n");
    h.commit("Ann", 50 - i);
  }
  const auto report = audit::build_audit_report(audit_config(dir), 90);
  EXPECT_EQ(find_section(report, "Hotspots (churn x size)")->lines,
            (std::vector<std::string>{"1. src/ui/my button.ts  churn=5 loc=6 score=60 accel=0.00  UNTESTED  +5 loc",
                                      "2. src/caf\xC3\xA9/men\xC3\xBC.ts  churn=5 loc=6 score=30 accel=0.00  UNTESTED  +5 loc"}));
  // The pair shares five commits across modules, but a path with a space does not survive its key.
  EXPECT_TRUE(find_section(report, "Co-change coupling")->lines.empty());
  // Each module has one author with five commits, so both are flagged as concentrated.
  EXPECT_EQ(find_section(report, "Knowledge concentration")->lines,
            (std::vector<std::string>{"src/caf\xC3\xA9: Ann 100% (5 commits)  \xE2\x9A\xA0 concentrated",
                                      "src/ui: Ann 100% (5 commits)  \xE2\x9A\xA0 concentrated"}));
}
