// The checker stage: detection and run guards, results in table order, the
// notes and their prefixes, the health file across consecutive staged runs, and the shared toolkit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "checkers/diff_shape.hpp"
#include "checkers/health.hpp"
#include "checkers/shared.hpp"
#include "checkers/toolkit.hpp"
#include "support/temp_dir.hpp"
#include "util/strings.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace murkwall::checkers;
using murkwall::config::ProjectConfig;
using murkwall::finding::Violation;
using murkwall::util::local_tool;
using murkwall::util::tool_output_head;
using murkwall::testing::TempDir;

namespace {

// Builds a project rooted at a temp directory with one source root "src". The checkers JSON is
// what the stage reads to decide which checkers to consider. checker_concurrency defaults to 3,
// and the sequential test passes 0.
ProjectConfig config_at(const fs::path& root, json checkers, uint32_t concurrency = 3) {
  ProjectConfig config;
  config.repo_root = root;
  config.config_dir = root / ".murkwall";
  config.roots = {"src"};
  config.checkers = std::make_shared<const json>(std::move(checkers));
  config.checker_concurrency = concurrency;
  return config;
}

using murkwall::enumerate::GateModeKind;

// A staged context lists one changed file by default; run_in leaves the file list as nullopt,
// which is what full runs carry.
CheckerContext staged(std::vector<std::string> files = {"src/a.ts"}) { return {GateModeKind::Staged, std::move(files)}; }
CheckerContext run_in(GateModeKind mode) { return {mode, std::nullopt}; }

// An output whose note `failure` (one of `notes`) says the tool could not do its work.
CheckerOutput failing(std::vector<Violation> findings, std::vector<std::string> notes, std::string failure) {
  CheckerOutput out{std::move(findings), std::move(notes)};
  out.infra_failure = std::move(failure);
  return out;
}

// The engine defaults to "checker:other" so tests can check that the stage replaces it with the
// name of the checker that reported.
Violation finding(std::string rule, std::string engine = "checker:other") {
  Violation v;
  v.rule_id = std::move(rule);
  v.severity = "high";
  v.file = "src/a.ts";
  v.engine = std::move(engine);
  return v;
}

// Detection always succeeds. The run lambda holds its own copy of output, so every call sleeps
// sleep_ms and then returns the same results; tests use the sleep to make one checker finish last.
CheckerSpec available(std::string name, CheckerOutput output, int sleep_ms = 0) {
  return {name, [](const ProjectConfig&, const CheckerOptions&) { return DetectOutcome{true, std::nullopt}; },
          [output, sleep_ms](const ProjectConfig&, const CheckerOptions&, const CheckerContext&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
            return output;
          }};
}

// Detection fails with the given reason; nullopt gives the generic "(unavailable)" wording in
// notes. The run function throws, so any run of it would surface as an unexpected crash note.
CheckerSpec unavailable(std::string name, std::optional<std::string> reason) {
  return {name, [reason](const ProjectConfig&, const CheckerOptions&) { return DetectOutcome{false, reason}; },
          [](const ProjectConfig&, const CheckerOptions&, const CheckerContext&) -> CheckerOutput {
            throw std::logic_error("an unavailable checker must not run");
          }};
}

// Joins the notes one per line so that a failing assertion prints every note the stage produced.
std::string describe_notes(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& n : notes) text.append(n).append("\n");
  return text;
}

// Returns JSON null when the cache file was never written, which tells "not written" apart from
// "written empty".
json health_json(const fs::path& root) {
  auto text = murkwall::util::read_file(root / ".murkwall/cache/checker-health.json");
  if (!text) return nullptr;
  return json::parse(*text);
}

}  // namespace

// ---- the stage --------------------------------------------------------------------------------

TEST(CheckerStage, OnlyConfiguredCheckersOfTheTableRun) {
  TempDir dir;
  // The configuration names only "foo", so neither "a" nor "b" is run or even reported as skipped,
  // though "b" would be unavailable.
  const std::vector<CheckerSpec> table = {available("a", {{finding("a-1")}, {}}), unavailable("b", "nope")};
  const auto out = run_checker_stage_with(table, staged(), config_at(dir.path(), {{"foo", true}}));
  EXPECT_TRUE(out.violations.empty());
  EXPECT_TRUE(out.notices.empty());
  // A staged run still keeps its (empty) health record.
  EXPECT_EQ(health_json(dir.path()), json::parse(R"({"version": 1, "checkers": {}})"));
  // Real table too: names that are not checkers are ignored without a word.
  TempDir other;
  // The real table in a full run. Full runs do not touch the health file, so .murkwall must not
  // even be created.
  const auto real = run_checker_stage_with(checker_table(), run_in(GateModeKind::Full), config_at(other.path(), {{"foo", 1}}));
  EXPECT_TRUE(real.notices.empty());
  EXPECT_TRUE(real.violations.empty());
  EXPECT_FALSE(murkwall::util::path_exists(other.path() / ".murkwall")) << "a full run writes nothing";
}

TEST(CheckerStage, NotesFindingsAndRecordsFollowTheTableOrder) {
  TempDir dir;
  // The slowest checker comes first: results must still be merged in table order.
  const std::vector<CheckerSpec> table = {
      available("one", failing({finding("one-a", "checker:two"), finding("one-b")}, {"first note", "second failed: x"}, "second failed: x"), 120),
      unavailable("gone", std::nullopt),
      available("two", {{finding("two-a")}, {"plain"}}, 10),
      {"boom",
       [](const ProjectConfig&, const CheckerOptions&) -> DetectOutcome { throw std::runtime_error("detector broke"); },
       nullptr},
      {"crash", [](const ProjectConfig&, const CheckerOptions&) { return DetectOutcome{true, std::nullopt}; },
       [](const ProjectConfig&, const CheckerOptions&, const CheckerContext&) -> CheckerOutput { throw 42; }},
      available("three", {{}, {}}, 0),
  };
  // The values vary: true, an object, 1, a string and null. All six checkers get health entries
  // below, so any value under a checker's name enables it.
  json checkers = {{"one", true}, {"gone", true}, {"two", json::object()}, {"boom", 1}, {"crash", "x"}, {"three", nullptr}};
  // Four slots for six checkers let the slow "one" run alongside the others, so finish order can
  // differ from table order.
  const auto out = run_checker_stage_with(table, staged(), config_at(dir.path(), checkers, 4));

  // Only "one" and "two" report findings. Both of "one"'s findings were tagged with other engines,
  // and both come back as checker:one.
  ASSERT_EQ(out.violations.size(), 3u);
  EXPECT_EQ(out.violations[0].rule_id, "one-a");
  EXPECT_EQ(out.violations[0].engine, "checker:one") << "a checker cannot report under another name";
  EXPECT_EQ(out.violations[1].engine, "checker:one");
  EXPECT_EQ(out.violations[2].rule_id, "two-a");
  EXPECT_EQ(out.violations[2].engine, "checker:two");

  // Detection-phase notes come before run notes: the unavailable "gone", then the throwing "boom"
  // detector. Run notes carry the checker's name as a prefix. A non-standard exception (throw 42)
  // is reported as "unknown panic".
  const std::vector<std::string> expected_notes = {
      "skipped: gone (unavailable)",
      "boom detect crashed: detector broke",
      "one: first note",
      "one: second failed: x",
      "two: plain",
      "crash: crash crashed: unknown panic",
  };
  EXPECT_EQ(out.notices, expected_notes);

  const json health = health_json(dir.path());
  ASSERT_TRUE(health.is_object());
  EXPECT_EQ(health["version"], 1);
  const json& c = health["checkers"];
  // Every configured checker gets an entry, including the two that never ran, "gone" and "boom".
  EXPECT_EQ(c.size(), 6u);
  EXPECT_EQ(c["gone"]["consecutiveFailures"], 1);
  EXPECT_EQ(c["gone"]["lastError"], "skipped: unavailable");
  // "gone" never ran, so there is no duration to record.
  EXPECT_FALSE(c["gone"].contains("lastDurationSeconds"));
  EXPECT_EQ(c["boom"]["lastError"], "detect crashed: detector broke");
  EXPECT_EQ(c["one"]["lastError"], "second failed: x") << "the first note with a marker, unprefixed";
  // 120 ms of sleep gives at least 0.1 s.
  EXPECT_GE(c["one"]["lastDurationSeconds"].get<double>(), 0.1);
  // "two" had a note but no infra_failure, so its run counts as a success.
  EXPECT_EQ(c["two"]["consecutiveFailures"], 0);
  EXPECT_TRUE(c["two"].contains("lastOk"));
  EXPECT_FALSE(c["two"].contains("lastError"));
  EXPECT_EQ(c["crash"]["lastError"], "crash crashed: unknown panic");
  EXPECT_EQ(c["three"]["consecutiveFailures"], 0);
}

TEST(CheckerStage, ASlowStageGetsTheBudgetNoteFirst) {
  TempDir dir;
  // The last argument lowers the time past which the budget note is added, so a 60 ms run triggers
  // it. The note still names the ~30s budget, and 0.06 s prints as "0s".
  const auto out = run_checker_stage_with({available("slow", murkwall::finding::StageOutput{{}, {"done"}}, 60)}, run_in(GateModeKind::Full),
                                          config_at(dir.path(), {{"slow", true}}), 0.01);
  EXPECT_EQ(out.notices, (std::vector<std::string>{"commit-tier checkers took 0s (budget ~30s) — slowest: slow 0s",
                                                 "slow: done"}));
  // Without that argument the default threshold applies, and an instant checker adds no note.
  const auto quick = run_checker_stage_with({available("slow", CheckerOutput{}, 0)}, run_in(GateModeKind::Full),
                                            config_at(dir.path(), {{"slow", true}}));
  EXPECT_TRUE(quick.notices.empty());
}

// The note names the slowest checkers (at most three) and, where their recorded runs take over
// half the budget, how to move them to CI.
TEST(CheckerStage, BudgetNoteNamesTheSlowestAndWhatToMoveToCi) {
  // Cached and MovedToCi entries are mixed in with the Ran ones. The note must list the three
  // slowest in descending order and in whole seconds: knip 36.4, tsc 14.2, depcruise 3.1.
  const std::vector<CheckerTime> times = {{"tsc", 14.2, CheckerSource::Ran},     {"knip", 36.4, CheckerSource::Ran},
                                          {"jscpd", 0.0, CheckerSource::Cached}, {"depcruise", 3.1, CheckerSource::Ran},
                                          {"seeptrap", 0.2, CheckerSource::Ran}, {"type-coverage", 0, CheckerSource::MovedToCi}};
  // 41.3 s prints as 41s. seeptrap, the fourth slowest at 0.2 s, is left out.
  EXPECT_EQ(budget_note(41.3, times, {}), "commit-tier checkers took 41s (budget ~30s) — slowest: knip 36s, tsc 14s, depcruise 3s");
  // The third argument maps checker names to typical durations. knip's 35 s exceeds half of the 30
  // s budget (15 s), so the ciOnly advice is appended.
  EXPECT_EQ(budget_note(41.3, times, {{"knip", 35.0}}),
            "commit-tier checkers took 41s (budget ~30s) — slowest: knip 36s, tsc 14s, depcruise 3s; knip typically takes "
            "35s, over half the budget: set ciOnly = true under [checkers.knip] to run it in CI (--range) only");

  // Through the stage: a staged run reads the recorded runs; a full run never suggests CI.
  TempDir dir;
  // Three recorded durations for "slow", each over half the budget.
  dir.write(".murkwall/cache/checker-health.json",
            R"({"version": 1, "checkers": {"slow": {"consecutiveFailures": 0, "recentDurationsSeconds": [20, 22, 25]}}})");
  const auto config = config_at(dir.path(), {{"slow", true}});
  // A staged run with a 20 ms sleep and the lowered threshold, so notices[0] is the budget note.
  const auto commit = run_checker_stage_with({available("slow", CheckerOutput{}, 20)}, staged(), config, 0.01);
  ASSERT_FALSE(commit.notices.empty());
  // With this run added, the four durations are about 0.02, 20, 22 and 25. The figure 21 lies
  // midway between the middle two, and it is the figure the note must show.
  EXPECT_TRUE(commit.notices[0].ends_with("slow typically takes 21s, over half the budget: set ciOnly = true under "
                                          "[checkers.slow] to run it in CI (--range) only"))
      << commit.notices[0];
  const json recent = health_json(dir.path())["checkers"]["slow"]["recentDurationsSeconds"];
  ASSERT_EQ(recent.size(), 4u) << "the run joins the recorded ones";
  // The same config in a full run. The budget note still appears because of the 0.01 threshold,
  // but it gives no ciOnly advice.
  const auto full = run_checker_stage_with({available("slow", CheckerOutput{}, 20)}, run_in(GateModeKind::Full), config, 0.01);
  EXPECT_EQ(full.notices[0].find("ciOnly"), std::string::npos) << full.notices[0];
}

// `ciOnly` keeps a checker out of commit and edited-file runs, said in a note; range and full runs
// still run it. It leaves no health record where it did not run.
TEST(CheckerStage, CiOnlyCheckersRunInRangeAndFullRunsOnly) {
  // Each mode gets a fresh directory, so health records from one mode cannot leak into the next.
  for (const GateModeKind mode : {GateModeKind::Staged, GateModeKind::File, GateModeKind::Range, GateModeKind::Full}) {
    TempDir dir;
    // ciOnly is read from the checker's own option object.
    const auto config = config_at(dir.path(), {{"slow", {{"ciOnly", true}}}});
    const auto out = run_checker_stage_with({available("slow", CheckerOutput{{{finding("slow-1")}, {}}})},
                                            {mode, std::vector<std::string>{"src/a.ts"}}, config);
    const bool runs = mode == GateModeKind::Range || mode == GateModeKind::Full;
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(out.violations.size(), runs ? 1u : 0u);
    // A checker held back still gets exactly one times entry, marked MovedToCi rather than Ran.
    ASSERT_EQ(out.times.size(), 1u);
    EXPECT_EQ(out.times[0].source, runs ? CheckerSource::Ran : CheckerSource::MovedToCi);
    if (!runs) {
      EXPECT_EQ(out.notices, std::vector<std::string>{"moved to CI: slow (ciOnly) — not run at commit time; a range run checks it"});
    }
    // Only staged runs write the health file. A checker held back must not appear in it, neither
    // as a failure nor as a success.
    if (mode == GateModeKind::Staged) {
      EXPECT_EQ(health_json(dir.path())["checkers"].size(), 0u);
    }
  }
}

TEST(CheckerStage, ConcurrencyZeroRunsOneAfterAnother) {
  TempDir dir;
  // Records the thread id of every run. The mutex guards the vector, since with nonzero
  // concurrency runs could come from several threads.
  std::vector<std::thread::id> threads;
  std::mutex lock;
  auto recorder = [&](std::string name) {
    return CheckerSpec{name, [](const ProjectConfig&, const CheckerOptions&) { return DetectOutcome{true, std::nullopt}; },
                       [&, name](const ProjectConfig&, const CheckerOptions&, const CheckerContext&) {
                         const std::lock_guard<std::mutex> g(lock);
                         threads.push_back(std::this_thread::get_id());
                         return CheckerOutput{murkwall::finding::StageOutput{{}, {name}}};
                       }};
  };
  // The last argument to config_at sets concurrency to 0.
  const auto out = run_checker_stage_with({recorder("a"), recorder("b"), recorder("c")}, run_in(GateModeKind::Full),
                                          config_at(dir.path(), {{"a", true}, {"b", true}, {"c", true}}, 0));
  EXPECT_EQ(out.notices, (std::vector<std::string>{"a: a", "b: b", "c: c"}));
  ASSERT_EQ(threads.size(), 3u);
  // Every run happened on the test's own thread, so concurrency 0 means the checkers run one after
  // another on the caller.
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(CheckerStage, ContextCarriesModeAndFiles) {
  using murkwall::enumerate::GateMode;
  using murkwall::enumerate::GateModeKind;
  // Staged and file modes keep the given changed files; full mode drops them to nullopt whatever
  // list is passed.
  const auto s = make_checker_context(GateMode{GateModeKind::Staged, {}}, {"src/a.ts", "src/b.ts"}, ProjectConfig{});
  EXPECT_EQ(s.mode, GateModeKind::Staged);
  EXPECT_EQ(s.changed_files, (std::vector<std::string>{"src/a.ts", "src/b.ts"}));
  const auto f = make_checker_context(GateMode{GateModeKind::File, {"src/a.ts"}}, {"src/a.ts"}, ProjectConfig{});
  EXPECT_EQ(f.mode, GateModeKind::File);
  // File mode takes its changed files from the second argument.
  EXPECT_TRUE(f.changed_files.has_value());
  const auto full = make_checker_context(GateMode{GateModeKind::Full, {}}, {"src/a.ts"}, ProjectConfig{});
  EXPECT_EQ(full.mode, GateModeKind::Full);
  EXPECT_FALSE(full.changed_files.has_value());
}

TEST(CheckerStage, HealthFileAcrossConsecutiveStagedRuns) {
  TempDir dir;
  // The real tsc checker in a project without a tsconfig: skipped, an infrastructure failure.
  const auto config = config_at(dir.path(), {{"tsc", true}});
  // The first failure writes the health file and, in the cache, a .gitignore of "*", which keeps
  // the cache out of git.
  auto first = run_checker_stage_with(checker_table(), staged(), config);
  EXPECT_EQ(first.notices, std::vector<std::string>{"skipped: tsc (no tsconfig.json)"});
  EXPECT_EQ(murkwall::util::read_file(dir.path() / ".murkwall/cache/.gitignore").value(), "*\n");

  // The second consecutive staged failure adds the CHECKER OFF notice after the checker's own
  // note. Its last error is the unprefixed "skipped: no tsconfig.json".
  auto second = run_checker_stage_with(checker_table(), staged(), config);
  EXPECT_EQ(second.notices,
            (std::vector<std::string>{"skipped: tsc (no tsconfig.json)",
                                      "CHECKER OFF: tsc infra-failed 2 consecutive commit runs — its checks are NOT "
                                      "gating (fail-open). Last error: skipped: no tsconfig.json"}));

  // File and full runs neither read nor write the health file.
  const std::string before = murkwall::util::read_file(dir.path() / ".murkwall/cache/checker-health.json").value();
  // File and full modes give the same skip note, but the file's bytes stay identical and the count
  // stays at 2.
  for (const GateModeKind mode : {GateModeKind::File, GateModeKind::Full}) {
    auto out = run_checker_stage_with(checker_table(), run_in(mode), config);
    EXPECT_EQ(out.notices, std::vector<std::string>{"skipped: tsc (no tsconfig.json)"});
  }
  EXPECT_EQ(murkwall::util::read_file(dir.path() / ".murkwall/cache/checker-health.json").value(), before);
  EXPECT_EQ(health_json(dir.path())["checkers"]["tsc"]["consecutiveFailures"], 2);

  // A good run resets the count, sets lastOk and keeps the old lastError.
  const std::vector<CheckerSpec> fixed = {available("tsc", CheckerOutput{})};
  // A table entry with the same name replaces the real tsc, so the "tsc" health entry carries
  // over.
  auto third = run_checker_stage_with(fixed, staged(), config);
  EXPECT_TRUE(third.notices.empty());
  const json tsc = health_json(dir.path())["checkers"]["tsc"];
  EXPECT_EQ(tsc["consecutiveFailures"], 0);
  EXPECT_TRUE(tsc.contains("lastOk"));
  // lastError and lastFailure survive the success; only the count resets.
  EXPECT_EQ(tsc["lastError"], "skipped: no tsconfig.json");
  EXPECT_TRUE(tsc.contains("lastFailure"));
}

// A tool that ran in the shadow tree names its files there; the notes, the health file's last
// error and so the CHECKER OFF notice name them in the repository.
TEST(CheckerStage, NotesSpeakOfTheRepositoryNotOfTheTreeTheToolRanIn) {
  TempDir dir;
  const auto config = config_at(dir.path(), {{"tsc", true}});
  CheckerContext context = staged();
  // The tree the tool ran in lies inside the repository, and its prefix is what must be stripped
  // from messages.
  context.tree_root = dir.path() / ".git/murkwall/shadow";
  const std::string shadow_file = (context.tree_root / "ex/.svelte-kit/tsconfig.json").generic_string();
  // The failure text embeds the absolute path in that tree, as a tool's error message would.
  const std::string failure = "tsc(ex/tsconfig.json) failed: TS5083: Cannot read file '" + shadow_file + "'.";
  const std::vector<CheckerSpec> table = {available("tsc", failing({}, {failure, "a note about " + shadow_file}, failure))};
  // The same text with the tree prefix removed, leaving the repository-relative path.
  const std::string shown = "tsc(ex/tsconfig.json) failed: TS5083: Cannot read file 'ex/.svelte-kit/tsconfig.json'.";
  const auto first = run_checker_stage_with(table, context, config);
  EXPECT_EQ(first.notices, (std::vector<std::string>{"tsc: " + shown, "tsc: a note about ex/.svelte-kit/tsconfig.json"}));
  const auto second = run_checker_stage_with(table, context, config);
  // Two checker notes plus the CHECKER OFF notice from the second failure.
  ASSERT_EQ(second.notices.size(), 3u);
  EXPECT_TRUE(second.notices[2].ends_with("Last error: " + shown)) << second.notices[2];
  EXPECT_EQ(health_json(dir.path())["checkers"]["tsc"]["lastError"], shown);
}

TEST(CheckerStage, MalformedHealthFilesStartAfresh) {
  // The strict reader refuses each of these texts. The stage must then start from an empty record
  // without adding a note about it.
  for (const char* text : {"[]", "{}", "not json", "{\"version\": 1}", "[1, {\"tsc\": {\"consecutiveFailures\": \"x\"}}]",
                           "\xff\xfe"}) {
    SCOPED_TRACE(text);
    TempDir dir;
    dir.write(".murkwall/cache/checker-health.json", text);
    const auto out = run_checker_stage_with({available("knip", failing({}, {"knip JSON parse error: x"}, "knip JSON parse error: x"))}, staged(),
                                            config_at(dir.path(), {{"knip", true}}));
    // Only the checker's own note appears; the unreadable file is replaced silently.
    EXPECT_EQ(out.notices, std::vector<std::string>{"knip: knip JSON parse error: x"});
    const json health = health_json(dir.path());
    // A single entry at count 1, so nothing from the old text survived.
    EXPECT_EQ(health["checkers"].size(), 1u);
    EXPECT_EQ(health["checkers"]["knip"]["consecutiveFailures"], 1);
  }
}

// The update is skipped, and said so: without a count a broken checker would go unannounced.
TEST(CheckerStage, HealthNotKeptWhenTheCacheCannotBeMadeIsSaid) {
  TempDir dir;
  // A plain file where the cache directory belongs makes creating the cache fail.
  dir.write(".murkwall/cache", "a file where the directory should be");
  const auto out = run_checker_stage_with({available("knip", failing({}, {"knip failed: x"}, "knip failed: x"))}, staged(),
                                          config_at(dir.path(), {{"knip", true}}));
  // The checker's failure note comes first, then the notice naming the blocked path.
  EXPECT_EQ(out.notices, (std::vector<std::string>{"knip: knip failed: x",
                                                   "checker health not recorded: " + (dir.path() / ".murkwall/cache").string() +
                                                       " is not a directory"}));
}

// ---- the health file --------------------------------------------------------------------------

TEST(HealthFile, ReadsBothShapesAndIgnoresUnknownKeys) {
  // Accepted despite version 7, an unknown top-level key and an unknown entry key. A null lastOk
  // reads as absent.
  auto object = parse_health_file(R"({"version": 7, "extra": 1, "checkers": {"tsc": {"consecutiveFailures": 3,
      "lastOk": null, "lastError": "tsc(tsconfig.json) failed: TS5083", "lastDurationSeconds": 2, "other": []}}})");
  ASSERT_TRUE(object);
  const CheckerHealthEntry& tsc = object->checkers.at("tsc");
  EXPECT_EQ(tsc.consecutive_failures, 3u);
  EXPECT_FALSE(tsc.last_ok);
  EXPECT_EQ(tsc.last_error, "tsc(tsconfig.json) failed: TS5083");
  // The integer 2 reads into the double duration.
  EXPECT_EQ(tsc.last_duration_seconds, 2.0);

  // In the array form the version comes first, then the checkers object. An empty entry defaults
  // to zero failures.
  auto array = parse_health_file(R"([1, {"knip": {}}])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->checkers.at("knip").consecutive_failures, 0u);

  // Refused: missing parts, a string version, an entry that is not an object, a non-string lastOk,
  // a negative count and text that is not JSON.
  for (const char* bad : {"[]", "{}", "[1]", "[1, 2]", R"({"version": "1", "checkers": {}})",
                          R"({"version": 1, "checkers": {"a": 1}})", R"({"version": 1, "checkers": {"a": {"lastOk": 3}}})",
                          R"({"version": 1, "checkers": {"a": {"consecutiveFailures": -1}}})", "nope"}) {
    EXPECT_FALSE(parse_health_file(bad)) << bad;
  }
  // Valid JSON, a NUL, then garbage: the text after the NUL belongs to the file, which is malformed.
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and everything after it in the string. A plain literal
  // would end at the NUL and parse as valid.
  EXPECT_FALSE(parse_health_file("{\"version\": 1, \"checkers\": {}}\0garbage"s));
}

TEST(HealthFile, FailureCountsAreReadLenientlyForReports) {
  using namespace std::string_literals;
  // The audit reports what the file says even where the strict reader would start afresh: no
  // version, a bad field beside the count, a count beyond 32 bits, text after a NUL.
  const std::string text = R"({"checkers": {"tsc": {"consecutiveFailures": 3, "lastOk": 5},
      "knip": {"consecutiveFailures": 12345678901}, "jscpd": {"consecutiveFailures": 2.0},
      "depcruise": {"consecutiveFailures": -4}, "seeptrap": {}, "x": 7}})"s + "\0garbage"s;
  EXPECT_FALSE(parse_health_file(text));
  // Only whole, non-negative counts are kept. knip's count beyond 32 bits survives. jscpd's 2.0,
  // depcruise's -4, seeptrap's missing count and the non-object "x" are dropped. The map orders
  // knip before tsc.
  EXPECT_EQ(health_failure_counts(text), (std::map<std::string, uint64_t>{{"knip", 12345678901u}, {"tsc", 3}}));
  // The lenient reader still needs a top-level object with an object under "checkers". It gives up
  // entirely on invalid UTF-8 in a key.
  for (const std::string& bad : {R"([1, {"tsc": {"consecutiveFailures": 5}}])"s, R"({"checkers": []})"s, "nope"s,
                                "{\"checkers\": {\"t\xFF\": {\"consecutiveFailures\": 5}}}"s}) {
    EXPECT_TRUE(health_failure_counts(bad).empty()) << bad;
  }
}

TEST(HealthFile, WrittenPrettyInMemberOrder) {
  HealthFile health;
  // The fields in order are failure count, lastOk, lastFailure, lastError, last duration and
  // recent durations. Empty optionals and the empty recent list are left out of the written text.
  health.checkers["tsc"] = {0, "2024-05-01T09:03:07.042Z", std::nullopt, std::nullopt, 1.5, {}};
  // A NaN duration is written as null, since JSON has no NaN.
  health.checkers["knip"] = {2, std::nullopt, "2024-05-01T09:03:07.042Z", "knip failed: x",
                             std::numeric_limits<double>::quiet_NaN(), {}};
  // Keys under "checkers" come out sorted, knip before tsc. The text is indented two spaces per
  // level and ends with a newline.
  EXPECT_EQ(render_health_file(health),
            "{\n"
            "  \"version\": 1,\n"
            "  \"checkers\": {\n"
            "    \"knip\": {\n"
            "      \"consecutiveFailures\": 2,\n"
            "      \"lastFailure\": \"2024-05-01T09:03:07.042Z\",\n"
            "      \"lastError\": \"knip failed: x\",\n"
            "      \"lastDurationSeconds\": null\n"
            "    },\n"
            "    \"tsc\": {\n"
            "      \"consecutiveFailures\": 0,\n"
            "      \"lastOk\": \"2024-05-01T09:03:07.042Z\",\n"
            "      \"lastDurationSeconds\": 1.5\n"
            "    }\n"
            "  }\n"
            "}\n");
  // An empty record still writes the version and an empty checkers object.
  EXPECT_EQ(render_health_file(HealthFile{}), "{\n  \"version\": 1,\n  \"checkers\": {}\n}\n");
}

TEST(HealthFile, CheckerOffFromTheSecondFailureOn) {
  HealthFile health;
  // Each record holds the checker name, the duration if it ran, the error text, and whether it
  // failed. tsc has no duration because it was skipped.
  const std::vector<CheckerRunRecord> failing = {{"jscpd", 0.25, "jscpd failed: spawn failed", true},
                                                 {"tsc", std::nullopt, "skipped: no tsc binary", true}};
  // After one failure each count is 1, below the notice threshold.
  EXPECT_TRUE(apply_health_records(health, failing, "T1").empty());
  // Both counts reach 2, which gives one CHECKER OFF notice each, in record order.
  auto notes = apply_health_records(health, failing, "T2");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0],
            "CHECKER OFF: jscpd infra-failed 2 consecutive commit runs — its checks are NOT gating (fail-open). Last "
            "error: jscpd failed: spawn failed");
  // jscpd succeeds and is reset; tsc reaches 3 and is the only one announced.
  notes = apply_health_records(health, {{"jscpd", 1.0, std::nullopt, false}, failing[1]}, "T3");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("tsc infra-failed 3 consecutive"), std::string::npos);
  EXPECT_EQ(health.checkers["jscpd"].last_ok, "T3");
  // The success leaves lastFailure at the earlier T2.
  EXPECT_EQ(health.checkers["jscpd"].last_failure, "T2");
  EXPECT_EQ(health.checkers["jscpd"].last_duration_seconds, 1.0);
  // The failing tsc records never carried a duration, so none is stored.
  EXPECT_FALSE(health.checkers["tsc"].last_duration_seconds);

  // A failing record whose entry lost its error text still names something.
  HealthFile odd;
  // The count is already 5 and there is no lastError. One more failure brings it to 6, over the
  // threshold.
  odd.checkers["x"].consecutive_failures = 5;
  notes = apply_health_records(odd, {{"x", std::nullopt, std::nullopt, true}}, "T");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].ends_with("Last error: unknown")) << notes[0];
}

// ---- toolkit ----------------------------------------------------------------------------------

// Whether a run could check at all is a field of its output, set where the failure is seen: a
// real checker (knip) with a stand-in tool for each way a tool breaks, through the stage, which
// counts the failure in the health file. `timeoutSeconds` under the checker is its own deadline.
TEST(CheckerStage, InfrastructureFailuresAreTypedAtTheirSource) {
  // Each case is a shell script run as the project's knip; failure_start is the expected beginning
  // of lastError.
  struct Case {
    const char* script;
    json options;
    std::optional<std::string> failure_start;  // nothing: the tool did its work
  };
  // Exit 3 with files listed means knip reported findings, not a failure, while exit 2 with an
  // empty object is a failure. The last case prints 3 000 000 bytes.
  const Case cases[] = {
      {"echo '{\"files\": [], \"issues\": []}'", true, std::nullopt},
      {"echo '{\"files\": [\"src/a.ts\"]}'; exit 3", true, std::nullopt},  // found something
      {"echo 'not json'", true, "knip JSON parse error: "},
      {"echo '{}'; exit 2", true, "knip failed: exit status 2 with no finding"},
      {"echo '{\"version\": 7}'", true, "knip's report has no \"issues\" list"},  // a shape it cannot read
      {"kill -SEGV $$", true, "knip killed by signal 11"},
      {"exec sleep 5", json{{"timeoutSeconds", 1}}, "knip timed out after 1 s (toolTimeoutSeconds)"},
      {"head -c 3000000 /dev/zero", true, "knip printed more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir;
    // Each case gets a knip.json and an executable script at node_modules/.bin/knip, the place
    // local_tool looks.
    dir.write("knip.json", "{}\n");
    const fs::path tool = dir.write("node_modules/.bin/knip", std::string("#!/bin/sh\n") + c.script + "\n");
    // The script needs execute permission to run through its shebang line.
    fs::permissions(tool, fs::perms(0755));
    ProjectConfig config = config_at(dir.path(), {{"knip", c.options}});
    // 1 << 20 is 1 048 576 bytes, a cap the 3 000 000-byte case exceeds.
    config.max_tool_output_bytes = 1 << 20;
    const auto out = run_checker_stage_with(checker_table(), staged(), config);
    const json entry = health_json(dir.path())["checkers"]["knip"];
    // Expects one failure when a failure was expected and zero otherwise; the notes are printed on
    // a mismatch.
    EXPECT_EQ(entry["consecutiveFailures"], c.failure_start ? 1 : 0) << describe_notes(out.notices);
    if (c.failure_start) {
      ASSERT_TRUE(entry.contains("lastError"));
      EXPECT_TRUE(entry["lastError"].get<std::string>().starts_with(*c.failure_start)) << entry.dump();
    }
  }
}

TEST(CheckerToolkit, RunToolCapturesBothStreamsWholeWithEmptyInput) {
  // 1 MB on each stream at once would deadlock a reader that drains one pipe after the other.
  const auto run = murkwall::util::run_tool("/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' o; head -c 1000000 "
                                                             "/dev/zero | tr '\\0' e >&2; cat; printf '\\377'; exit 3"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  // 1 000 000 'o' bytes plus the one trailing byte, kept untranslated.
  EXPECT_EQ(run->out.size(), 1000000u + 1u) << "bytes as written";
  EXPECT_TRUE(murkwall::util::utf8_lossy(run->out).ends_with("o\xEF\xBF\xBD")) << "invalid UTF-8 reads as U+FFFD";
  EXPECT_EQ(run->err.size(), 1000000u);

  TempDir dir;
  // The third argument sets the child's working directory.
  const auto pwd = murkwall::util::run_tool("/bin/pwd", {}, dir.path());
  EXPECT_EQ(pwd->out, dir.path().string() + "\n");

  // The shell kills itself with SIGKILL. The call itself succeeds, the process does not, and the
  // signal number is kept.
  const auto killed = murkwall::util::run_tool("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->success());
  EXPECT_EQ(killed->signal, 9);

  // A missing executable makes the call itself fail, with the system's error text.
  const auto missing = murkwall::util::run_tool(dir.path() / "no-such-tool", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(CheckerToolkit, RunJsonToolNotes) {
  TempDir dir;
  // Spaces around the JSON are accepted.
  auto ok = run_json_tool("knip", "/bin/echo", {" {\"a\": [1]} "}, dir.path());
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)["a"][0], 1);
  auto missing = run_json_tool("knip", dir.path() / "nothing", {}, dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "knip failed: No such file or directory");
  // A tool that prints nothing gives a parse error, not an empty document.
  auto empty = run_json_tool("knip", "/bin/true", {}, dir.path());
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().starts_with("knip JSON parse error: ")) << empty.error();
  // Two JSON values in a row count as a parse error rather than as the first value.
  auto trailing = run_json_tool("depcruise", "/bin/echo", {"{} {}"}, dir.path());
  ASSERT_FALSE(trailing.ok());
  EXPECT_TRUE(trailing.error().starts_with("depcruise JSON parse error: ")) << trailing.error();
}

// A tool that does not end on its own (its deadline, a signal) gets a note naming the tool and the
// cause; one that exited, whatever its status, gets none.
TEST(CheckerToolkit, ToolFailureNotes) {
  using murkwall::util::ProcessOutput;
  // Default outputs with one field set each: a plain nonzero exit, a timeout, SIGKILL and SIGSEGV.
  ProcessOutput exited;
  exited.exit_code = 2;
  ProcessOutput timed_out;
  timed_out.timed_out = true;
  ProcessOutput killed;
  killed.signal = 9;
  ProcessOutput segv;
  segv.signal = 11;
  const std::pair<const ProcessOutput*, std::optional<std::string>> table[] = {
      {&exited, std::nullopt},
      {&timed_out, "knip timed out after 300 s (toolTimeoutSeconds) — killed"},
      {&killed, "knip killed by signal 9 (SIGKILL)"},
      {&segv, "knip killed by signal 11 (SIGSEGV)"},
  };
  for (const auto& [run, note] : table) {
    // The third argument is the timeout in seconds that the timeout note shows.
    EXPECT_EQ(murkwall::util::tool_failure_note("knip", *run, 300), note);
  }
  // An empty system error text falls back to "spawn failed".
  EXPECT_EQ(murkwall::util::spawn_error_text(""), "spawn failed");
  EXPECT_EQ(murkwall::util::spawn_error_text("No such file or directory"), "No such file or directory");
}

TEST(CheckerToolkit, ToolOutputHeadPrefersStandardErrorOnOneCappedLine) {
  murkwall::util::ProcessOutput run;
  run.out = "Missing JSON\n";
  run.err = "\n  Error: Cannot find module 'x'\n\tRequire stack:\r\n - a.js  \n";
  // Standard error wins. Its lines are trimmed and joined by single spaces, with tabs, CRs and
  // blank lines removed.
  EXPECT_EQ(tool_output_head(run), "Error: Cannot find module 'x' Require stack: - a.js");
  run.err = " \n";
  // Standard error holding only whitespace counts as empty, so standard output is used.
  EXPECT_EQ(tool_output_head(run), "Missing JSON");
  run.out = "";
  EXPECT_EQ(tool_output_head(run), "");
  run.err = std::string(400, 'e');
  // The default cap is 300 characters, followed by an ellipsis.
  EXPECT_EQ(tool_output_head(run), std::string(300, 'e') + "…");
  run.err = "é" + std::string(10, 'x');
  // With a cap of 3, "é" counts as one character although it is two bytes in UTF-8.
  EXPECT_EQ(tool_output_head(run, 3), "éxx…") << "cut on characters, not bytes";
  // Tools colour their errors under CI=true even into a pipe: a note carries the words only.
  run.err = "\x1b[31mERROR\x1b[39m: Invalid input\x1b[0m\n";
  EXPECT_EQ(tool_output_head(run), "ERROR: Invalid input");
}

// A tool that printed nothing adds nothing to its parse-error note; one that died half-way through
// its JSON is named with its signal instead (the real tools' own words: tests/e2e).
TEST(CheckerToolkit, ParseErrorAndSignalNotes) {
  TempDir dir;
  auto quiet = run_json_tool("knip", "/bin/true", {}, dir.path());
  ASSERT_FALSE(quiet.ok());
  // Nothing was printed, so the note quotes no tool output.
  EXPECT_EQ(quiet.error().find("tool said"), std::string::npos) << quiet.error();
  // The child prints half a JSON object and then kills itself. The signal note replaces the parse
  // error the truncated output would otherwise give.
  auto killed = run_json_tool("seeptrap", "/bin/sh", {"-c", "printf '{\"a\": '; kill -KILL $$"}, dir.path(), 0);
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error(), "seeptrap killed by signal 9 (SIGKILL)");
}

TEST(CheckerToolkit, LocalToolAndCacheDir) {
  TempDir dir;
  // local_tool looks in node_modules/.bin under the given root, and nothing is there yet.
  EXPECT_FALSE(local_tool(dir.path(), "knip"));
  // An empty file is enough to count as a tool.
  dir.write("node_modules/.bin/knip", "");
  EXPECT_EQ(local_tool(dir.path(), "knip"), dir.path() / "node_modules/.bin/knip");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "node_modules/.bin/tsc");
  EXPECT_FALSE(local_tool(dir.path(), "tsc")) << "a dangling link is no tool";

  const auto config = config_at(dir.path(), json::object());
  // cache_dir creates .murkwall/cache and writes a .gitignore of "*" into it.
  auto cache = cache_dir(config);
  ASSERT_TRUE(cache.ok()) << cache.error();
  EXPECT_EQ(*cache, dir.path() / ".murkwall/cache");
  EXPECT_EQ(murkwall::util::read_file(*cache / ".gitignore").value(), "*\n");
  // Overwrites the .gitignore with custom content, then calls cache_dir again.
  dir.write(".murkwall/cache/.gitignore", "custom\n");
  ASSERT_TRUE(cache_dir(config).ok());
  EXPECT_EQ(murkwall::util::read_file(*cache / ".gitignore").value(), "custom\n") << "an existing one stays";

  TempDir blocked;
  blocked.write(".murkwall", "file");
  // A file named .murkwall blocks creating the cache, which comes back as an error.
  EXPECT_FALSE(cache_dir(config_at(blocked.path(), json::object())).ok());
}

TEST(CheckerToolkit, OptionReadersAndIntegers) {
  // A non-object options value yields nothing, and so does a key of the wrong type.
  EXPECT_FALSE(option_string(json("x"), "rules"));
  EXPECT_FALSE(option_string(json{{"rules", 3}}, "rules"));
  EXPECT_EQ(option_string(json{{"rules", "a"}}, "rules"), "a");
  // The string "false" is not a boolean. Comparing with false on the next line tells a real false
  // apart from an absent value.
  EXPECT_FALSE(option_bool(json{{"incremental", "false"}}, "incremental"));
  EXPECT_EQ(option_bool(json{{"incremental", false}}, "incremental"), false);
  EXPECT_EQ(json_u32(json(7)), 7u);
  // 0x100000005 is 2^32 + 5, so its low 32 bits are 5.
  EXPECT_EQ(json_u32(json(uint64_t{0x100000005})), 5u) << "the low 32 bits";
  EXPECT_FALSE(json_u32(json(-1)));
  // A float is refused even when whole, as are negatives and strings.
  EXPECT_FALSE(json_u32(json(2.0)));
  EXPECT_FALSE(json_u32(json("3")));
  // cut_chars keeps the first n characters: "hé" is two characters but three bytes. A cap past the
  // end keeps everything.
  EXPECT_EQ(murkwall::util::cut_chars("héllo", 2), "hé");
  EXPECT_EQ(murkwall::util::cut_chars("abc", 90), "abc");
  EXPECT_EQ(parse_line_number("+12"), 12u);
  EXPECT_EQ(parse_line_number("4294967295"), 4294967295u);
  EXPECT_EQ(parse_line_number("4294967296"), 1u);
  EXPECT_EQ(parse_line_number(""), 1u);
}

// ---- diff-shape -------------------------------------------------------------------------------

namespace {
// Runs the diff-shape checker with only roots set. Options default to true, meaning the checker's
// defaults, and the mode defaults to staged.
CheckerOutput diff_shape(std::vector<std::string> files, json options = true, std::vector<std::string> roots = {"src"},
                         GateModeKind mode = GateModeKind::Staged) {
  ProjectConfig config;
  config.roots = std::move(roots);
  return diff_shape_run(config, options, CheckerContext{mode, std::move(files)});
}
// How the resolution ends: the way through for one deliberate wide change.
const std::string kOverrideHint =
    ". One deliberate change across them all (a header in every file): commit it with "
    "MURKWALL_ALLOW_DIFF_SHAPE=\"<why>\" set, which lets this check pass once and records an override";
// One file in each of six areas. The file directly in src counts as "src/(root)"; each other file
// counts by its first directory below src.
const std::vector<std::string> kSixAreas = {"src/a.ts",     "src/ui/b.tsx",   "src/api/c.ts",
                                            "src/lib/d.ts", "src/hooks/e.ts", "src/pages/f.tsx"};
}  // namespace

TEST(DiffShape, SixAreasOverTheDefaultGiveOneFinding) {
  // Six areas against the default maximum of 5.
  const auto out = diff_shape(kSixAreas);
  EXPECT_TRUE(out.notices.empty());
  ASSERT_EQ(out.violations.size(), 1u);
  const Violation& v = out.violations[0];
  EXPECT_EQ(v.rule_id, "diff-shape-mixed-concerns");
  EXPECT_EQ(v.severity, "high");
  EXPECT_EQ(v.category, "hygiene");
  EXPECT_EQ(v.file, "src/a.ts");
  EXPECT_EQ(v.line_text, "");
  EXPECT_EQ(v.snippet, "staged files span 6 areas (max 5)");
  EXPECT_EQ(v.resolution,
            "Split into focused commits. Areas: src/(root), src/api, src/hooks, src/lib, src/pages, src/ui" + kOverrideHint);
  EXPECT_EQ(v.engine, "checker:diff-shape");
  EXPECT_EQ(v.line, 1u);
  // Dropping any one file leaves five areas, which the default allows, so the limit is inclusive.
  for (size_t drop = 0; drop < kSixAreas.size(); ++drop) {
    auto five = kSixAreas;
    five.erase(five.begin() + static_cast<long>(drop));
    EXPECT_TRUE(diff_shape(five).violations.empty()) << "five areas pass";
  }
}

TEST(DiffShape, Areas) {
  const std::vector<std::string> roots = {"src", "app"};
  // Overlapping roots are tried in list order. With "src" first, src/ui/forms/a.tsx falls in area
  // src/ui; with "src/ui" first, it falls in src/ui/forms. A root must match whole path
  // components, so srcx is outside src.
  const std::tuple<const char*, std::vector<std::string>, std::optional<std::string>> table[] = {
      {"src/main.ts", roots, "src/(root)"},
      {"src", roots, "src/(root)"},
      {"src/api/admin/b.ts", roots, "src/api"},
      {"app/page.tsx", roots, "app/(root)"},
      {"srcx/a.ts", roots, std::nullopt},
      {"lib/a.ts", roots, std::nullopt},
      {"src/ui/forms/a.tsx", {"src", "src/ui"}, "src/ui"},
      {"src/ui/forms/a.tsx", {"src/ui", "src"}, "src/ui/forms"},
  };
  for (const auto& [path, r, area] : table) EXPECT_EQ(diff_shape_area(path, r), area) << path;
}

TEST(DiffShape, TestFilesModesAndLimits) {
  // Test files count toward no area, but the finding's file is still the first staged path.
  auto with_test = kSixAreas;
  // The test file goes at the front and adds no seventh area.
  with_test.insert(with_test.begin(), "src/x/a.test.ts");
  const auto out = diff_shape(with_test);
  ASSERT_EQ(out.violations.size(), 1u);
  EXPECT_EQ(out.violations[0].file, "src/x/a.test.ts");
  EXPECT_EQ(out.violations[0].snippet, "staged files span 6 areas (max 5)");
  // Only test files means zero areas, which even a maximum of 0 allows.
  EXPECT_TRUE(diff_shape({"src/x/a.test.ts", "src/y/b.test.tsx"}, json{{"maxDirs", 0}}).violations.empty());

  // Both files sit directly in src, so they make one area.
  EXPECT_TRUE(diff_shape({"src/main.ts", "src/index.ts"}, json{{"maxDirs", 1}}).violations.empty());
  // One area over a maximum of 0 gives a finding.
  EXPECT_EQ(diff_shape({"src/main.ts"}, json{{"maxDirs", 0}}).violations.size(), 1u);
  // Invalid maxDirs values fall back to the default of 5, as the snippet shows. These are a
  // string, a fraction, a negative and a boolean.
  for (const json& bad : {json("3"), json(2.5), json(-1), json(true)}) {
    EXPECT_TRUE(diff_shape(kSixAreas, json{{"maxDirs", 6}}).violations.empty());
    const auto five = diff_shape(kSixAreas, json{{"maxDirs", bad}});
    ASSERT_EQ(five.violations.size(), 1u) << bad.dump();
    EXPECT_EQ(five.violations[0].snippet, "staged files span 6 areas (max 5)");
  }
  // File and full runs never report, even with a maximum of 0.
  for (const GateModeKind mode : {GateModeKind::File, GateModeKind::Full}) {
    EXPECT_TRUE(diff_shape(kSixAreas, json{{"maxDirs", 0}}, {"src"}, mode).violations.empty());
  }
}

TEST(DiffShape, ConfiguredTestFilesCountTowardNoArea) {
  ProjectConfig config;
  config.roots = {"src"};
  // Globs naming test files; files matching them add no area.
  config.test_files = {"**/__tests__/**", "**/*.spec.*"};
  auto files = kSixAreas;
  files.push_back("src/z/__tests__/a.ts");
  files.push_back("src/y/b.spec.tsx");
  // With maxDirs 6, the six areas pass. Had the two extra files counted, src/z and src/y would
  // have made eight areas.
  const auto out = diff_shape_run(config, json{{"maxDirs", 6}}, CheckerContext{GateModeKind::Staged, files});
  EXPECT_TRUE(out.violations.empty());
}

TEST(DiffShape, TwelveAreasListTheFirstEightInByteOrderAndCountTheRest) {
  std::vector<std::string> files;
  // Twelve areas given in reverse order, including both "api" and "API".
  for (const char* area : {"z", "y", "x", "w", "v", "u", "t", "s", "api", "API", "b", "a"}) {
    files.push_back(std::string("src/") + area + "/f.ts");
  }
  const auto out = diff_shape(files);
  ASSERT_EQ(out.violations.size(), 1u);
  EXPECT_EQ(out.violations[0].snippet, "staged files span 12 areas (max 5)");
  // Byte order puts uppercase "API" before lowercase "a". The first eight areas are listed and the
  // remaining four are counted.
  EXPECT_EQ(out.violations[0].resolution,
            "Split into focused commits. Areas: src/API, src/a, src/api, src/b, src/s, src/t, src/u, src/v and 4 more" +
                kOverrideHint);
  // Up to eight areas are listed in full; a ninth becomes "and 1 more".
  EXPECT_EQ(diff_shape_area_list({"a", "b"}), "a, b");
  EXPECT_EQ(diff_shape_area_list({"1", "2", "3", "4", "5", "6", "7", "8"}), "1, 2, 3, 4, 5, 6, 7, 8");
  EXPECT_EQ(diff_shape_area_list({"1", "2", "3", "4", "5", "6", "7", "8", "9"}), "1, 2, 3, 4, 5, 6, 7, 8 and 1 more");
  // With a default config and options true, detection reports the checker available.
  EXPECT_TRUE(diff_shape_detect(ProjectConfig{}, json(true)).available);
}
