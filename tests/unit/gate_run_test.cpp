/*
 * Runs the commit gate end to end in throwaway repositories. Each test writes a project
 * configuration with one or two pattern rules, stages files with git, and may write a baseline or
 * suppressions file under `.murkwall`. It then calls `run_gate` through `run_once` and checks the
 * exit status, the violations kept and the exact bytes printed. The tests cover tier parsing, the
 * default tier each mode picks (which decides whether the baseline applies), severity,
 * suppressions and malformed filter files, and the order of notices before the report box. The
 * last test calls `collect_current` directly for a whole-tree scan.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gate/run.hpp"
#include "support/gate_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"

using namespace murkwall::gate;
using murkwall::finding::Violation;
using murkwall::config::ProjectConfig;
using murkwall::enumerate::GateMode;
using murkwall::enumerate::GateModeKind;
using murkwall::testing::baseline_json;
using murkwall::testing::git;
using murkwall::testing::project_config;
using murkwall::testing::regex_line_hash;
using murkwall::testing::rule;
using murkwall::testing::TempDir;

namespace {

// Staged mode carries no path list, while file mode carries exactly the one edited path it should
// check.
const GateMode kStaged{GateModeKind::Staged, {}};
GateMode file_mode(std::string path) { return GateMode{GateModeKind::File, {std::move(path)}}; }

// Compared byte for byte, so any change to the gate's wording of this notice has to be made here
// too.
constexpr const char* kNoBaseline =
    "⚠ MURKWALL: no baseline — run: murkwall baseline --config <config> to absorb pre-existing violations\n";
// Tests use `rfind(x, 0) == 0` against this to prove the report box is the very first thing
// printed, with no notice before it.
constexpr const char* kBoxTop = "\n\x1b[1m\x1b[31m╔═ MURKWALL ";

struct Printed {
  GateOutcome outcome;
  std::string out;
};

// Leaving `tier` empty lets the gate choose by mode: commit for staged and fast for file, as the
// tier table below shows. Output goes to a string stream so the tests can compare exact text.
Printed run_once(const GateMode& mode, const ProjectConfig& cfg, std::optional<Tier> tier = std::nullopt) {
  std::ostringstream out;
  // The report as a terminal that takes colour shows it.
  GateOutcome outcome = run_gate(mode, cfg, tier, out, murkwall::gate::ReportContext{.colour = true});
  return Printed{std::move(outcome), out.str()};
}

// A repository with `files` written and staged (nothing committed).
void stage(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  git(dir.path(), {"init", "-q"});
  for (const auto& [path, text] : files) {
    dir.write(path, text);
    git(dir.path(), {"add", path});
  }
}

// Matching is exact: no case folding, no trimming, and "full" is not a tier.
TEST(GateRun, ParseTier) {
  EXPECT_EQ(parse_tier("fast"), Tier::Fast);
  EXPECT_EQ(parse_tier("commit"), Tier::Commit);
  for (const char* bad : {"", "Fast", "COMMIT", "fast ", "full"}) EXPECT_EQ(parse_tier(bad), std::nullopt) << bad;
}

// Neither staged file is picked up: one lies outside `src` and the other is a `.js` file. The
// unstaged `src` file is skipped because staged mode reads only what was added. With nothing to
// check, the gate prints nothing at all.
TEST(GateRun, NothingStagedUnderTheRootsPrintsNothingAndPasses) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  stage(dir, {{"docs/a.ts", "// TODO\n"}, {"src/a.js", "// TODO\n"}});
  dir.write("src/unstaged.ts", "// TODO\n");
  const Printed run = run_once(kStaged, cfg);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.outcome.exit_status, 0);
  EXPECT_TRUE(run.outcome.violations.empty());
}

// Staged mode defaults to the commit tier. That tier looks for a baseline, so with none present
// the notice comes first and the report box follows right after it.
TEST(GateRun, StagedCommitTierWithoutBaselineNoticesThenReports) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  stage(dir, {{"src/a.ts", "ok\n// TODO x\n"}});
  const Printed run = run_once(kStaged, cfg);
  EXPECT_EQ(run.outcome.exit_status, 1);
  ASSERT_EQ(run.outcome.violations.size(), 1u);
  EXPECT_EQ(run.outcome.violations[0].rule_id, "no-todo");
  EXPECT_EQ(run.outcome.violations[0].line, 2u);
  EXPECT_EQ(run.out.rfind(std::string(kNoBaseline) + kBoxTop, 0), 0u) << run.out;
  EXPECT_NE(run.out.find("VIOLATIONS IN STAGED FILES — COMMIT BLOCKED"), std::string::npos);
  EXPECT_NE(run.out.find("\x1b[2msrc/a.ts:2\x1b[0m"), std::string::npos);
  EXPECT_NE(run.out.find("1 violation(s) in 1 file(s). Fix → retry commit."), std::string::npos);
}

// A rule given severity "medium" does not block. The rules above omit the severity and do block.
// The dropped finding adds no notice and no report.
TEST(GateRun, NonBlockingSeverityIsDroppedSilently) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO", "medium")});
  stage(dir, {{"src/a.ts", "// TODO x\n"}});
  const Printed run = run_once(kStaged, cfg);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.outcome.exit_status, 0);
}

// The baseline holds exactly the one violation. Only the commit tier honours it, so fast-tier runs
// still report and exit 1, while commit-tier runs print just the clean line and exit 0.
TEST(GateRun, TiersDecideWhetherTheBaselineApplies) {
  struct Case {
    const char* name;
    GateMode mode;
    std::optional<Tier> tier;
    int status;
    const char* out_start;
  };
  const Case cases[] = {
      {"--file defaults to fast", file_mode("src/a.ts"), std::nullopt, 1, kBoxTop},
      {"--file --tier commit", file_mode("src/a.ts"), Tier::Commit, 0,
       "MURKWALL: clean (1 pre-existing baselined violation(s) ignored)\n"},
      {"--staged defaults to commit", kStaged, std::nullopt, 0,
       "MURKWALL: clean (1 pre-existing baselined violation(s) ignored)\n"},
      {"--staged --tier fast", kStaged, Tier::Fast, 1, kBoxTop},
  };
  for (const Case& c : cases) {
    // A fresh directory per case, so no repository or baseline leaks from one case into the next.
    TempDir dir;
    const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
    stage(dir, {{"src/a.ts", "// TODO x\n"}});
    dir.write(".murkwall/baseline.json",
              baseline_json({{regex_line_hash("no-todo", "src/a.ts", "// TODO x"), "no-todo", "src/a.ts"}}));
    const Printed run = run_once(c.mode, cfg, c.tier);
    EXPECT_EQ(run.outcome.exit_status, c.status) << c.name;
    EXPECT_EQ(run.out.rfind(c.out_start, 0), 0u) << c.name << ":\n" << run.out;
    // For clean runs, the clean line must be the whole output, with no notice before it.
    if (c.status == 0) {
      EXPECT_EQ(run.out, c.out_start) << c.name;
    }
  }
}

// No `git init` here: file mode reads the file from the working tree. Its fast tier never looks
// for a baseline, so no notice is printed.
TEST(GateRun, FileModeWithoutBaselineNeverMentionsIt) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  dir.write("src/a.ts", "// TODO x\n");
  const Printed run = run_once(file_mode("src/a.ts"), cfg);
  EXPECT_EQ(run.outcome.exit_status, 1);
  EXPECT_EQ(run.out.rfind(kBoxTop, 0), 0u) << run.out;
  EXPECT_NE(run.out.find("MURKWALL — VIOLATIONS IN EDITED FILE"), std::string::npos);
  EXPECT_NE(run.out.find("Fix now while context is hot."), std::string::npos);
}

TEST(GateRun, AllBaselinedGivesTheCleanLineWithTheCount) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  stage(dir, {{"src/a.ts", "// TODO 1\n// TODO 2\n"}, {"src/b.ts", "  // TODO 3\n"}});
  dir.write(".murkwall/baseline.json",
            baseline_json({{regex_line_hash("no-todo", "src/a.ts", "// TODO 1"), "no-todo", "src/a.ts"},
                           {regex_line_hash("no-todo", "src/a.ts", "// TODO 2"), "no-todo", "src/a.ts"},
                           {regex_line_hash("no-todo", "src/b.ts", "// TODO 3"), "no-todo", "src/b.ts"}}));
  const Printed run = run_once(kStaged, cfg);
  EXPECT_EQ(run.out, "MURKWALL: clean (3 pre-existing baselined violation(s) ignored)\n");
  EXPECT_EQ(run.outcome.exit_status, 0);
}

TEST(GateRun, PartlyBaselinedReportCountsTheIgnoredOnes) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  stage(dir, {{"src/a.ts", "// TODO 1\n// TODO 2\n// TODO new\n"}});
  dir.write(".murkwall/baseline.json",
            baseline_json({{regex_line_hash("no-todo", "src/a.ts", "// TODO 1"), "no-todo", "src/a.ts"},
                           {regex_line_hash("no-todo", "src/a.ts", "// TODO 2"), "no-todo", "src/a.ts"}}));
  const Printed run = run_once(kStaged, cfg);
  EXPECT_EQ(run.outcome.exit_status, 1);
  ASSERT_EQ(run.outcome.violations.size(), 1u);
  EXPECT_EQ(run.outcome.violations[0].line, 3u);
  EXPECT_NE(run.out.find("\x1b[1m1 violation(s) in 1 file(s). Fix → retry commit.\x1b[0m\n"
                         "\x1b[2m2 pre-existing (baselined) violation(s) ignored.\x1b[0m\n"),
            std::string::npos)
      << run.out;
}

TEST(GateRun, SuppressedFindingDoesNotBlock) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  stage(dir, {{"src/a.ts", "    // TODO ok\n"}});
  // The hash is the SHA-1 of the line with its four leading spaces stripped, so this entry
  // suppresses the indented line in the staged file.
  dir.write(".murkwall/suppressions.json", R"({"entries": [{"id": "no-todo", "file": "src/a.ts", "lineHash": ")" +
                                               murkwall::util::sha1_hex("// TODO ok") + "\"}]}");
  const Printed run = run_once(kStaged, cfg);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.outcome.exit_status, 0);
}

// The malformed suppressions file is treated as empty, so the violation still blocks. Its warning
// comes at offset 0, then the no-baseline notice, then the report box.
TEST(GateRun, FilterNoticesComeInOrderBeforeTheReport) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  stage(dir, {{"src/a.ts", "// TODO x\n"}});
  dir.write(".murkwall/suppressions.json", "{ not json");
  const Printed run = run_once(kStaged, cfg);
  EXPECT_EQ(run.outcome.exit_status, 1);
  const size_t suppressions = run.out.find("⚠ MURKWALL: suppressions.json malformed (");
  const size_t baseline = run.out.find(kNoBaseline);
  const size_t report = run.out.find(kBoxTop);
  EXPECT_EQ(suppressions, 0u) << run.out;
  EXPECT_LT(suppressions, baseline);
  EXPECT_LT(baseline, report);
  EXPECT_NE(run.out.find(") — treating as EMPTY\n"), std::string::npos);
}

TEST(GateRun, CollectCurrentScansTheWholeTreeThroughSeverityAndSuppressions) {
  TempDir dir;
  const ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO"), rule("no-fixme", "FIXME", "medium")});
  dir.write("src/b.ts", "// TODO b\n");
  dir.write("src/deep/a.ts", "// TODO a\n// FIXME\n// TODO quiet\n");
  dir.write("src/node_modules/x.ts", "// TODO vendored\n");
  dir.write("other/c.ts", "// TODO outside the roots\n");
  dir.write(".murkwall/suppressions.json", R"({"entries": [{"id": "no-todo", "file": "src/deep/a.ts", "lineHash": ")" +
                                               murkwall::util::sha1_hex("// TODO quiet") + "\"}]}");
  dir.write(".murkwall/baseline.json", "[]");  // collection never reads the baseline

  std::ostringstream notices;
  const std::vector<Violation> found = collect_current(cfg, notices);
  // The suppressions file is valid, so nothing is written to the notice stream.
  EXPECT_EQ(notices.str(), "");
  std::vector<std::string> where;
  for (const Violation& v : found) where.push_back(v.file + ":" + std::to_string(v.line));
  EXPECT_EQ(where, (std::vector<std::string>{"src/b.ts:1", "src/deep/a.ts:1"}));
}

}  // namespace
