/*
 * Unit tests for the baseline ratchet: time stamps, the exact baseline.json text and its round
 * trip, lenient and strict loading, rename parsing, the filter that drops pre-existing violations
 * up to their counts, and the baseline command's write, update and prune modes. Each test builds
 * its own TempDir project, so no test sees another's files. The filter is driven through the local
 * ratchet helper, which mirrors how a gate run calls it. Command tests capture stdout and stderr
 * in string streams and then read back the file the command wrote.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gate/baseline_command.hpp"
#include "ratchet/baseline.hpp"
#include "support/gate_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/time.hpp"

using namespace murkwall::ratchet;
using murkwall::config::ProjectConfig;
using murkwall::gate::baseline_command;
using murkwall::finding::Violation;
using murkwall::testing::baseline_json;
using murkwall::testing::git;
using murkwall::testing::project_config;
using murkwall::testing::regex_line_hash;
using murkwall::testing::rule;
using murkwall::testing::TempDir;
namespace util = murkwall::util;

namespace {

using Clock = std::chrono::system_clock;

// The ratchet as a gate run uses it: renames followed from the index in a staged run only. What it
// absorbed is what it dropped; its notices read as the gate prints them.
struct Ratcheted {
  // Violations the filter kept, in their input order.
  std::vector<Violation> violations;
  // How many input violations the filter absorbed, found by subtraction because the filter only
  // reports what it kept.
  size_t baselined = 0;
  // Every notice, each prefixed and ending in a newline, so a test can compare the whole printed
  // text at once.
  std::string notices;
};

// `staged` chooses between a staged run, whose renames come from the index, and a file run, which
// follows no renames.
Ratcheted ratchet(const std::vector<Violation>& input, const ProjectConfig& cfg, bool staged) {
  // A staged run passes --cached, so renames are read from the index. An empty list is what the
  // file-run tests expect to mean that renames are not followed.
  auto out = ratchet_filter(input, cfg, staged ? std::vector<std::string>{"--cached"} : std::vector<std::string>{});
  Ratcheted result{std::move(out.violations), 0, {}};
  // This subtraction holds only while ratchet_filter removes violations and never adds any. With 5
  // in and 3 kept, baselined is 2.
  result.baselined = input.size() - result.violations.size();
  for (const std::string& notice : out.notices) result.notices += "⚠ MURKWALL: " + notice + "\n";
  return result;
}

// Builds a system_clock point from milliseconds since the epoch. Negative values give times before
// 1970, as the -1 case needs.
Clock::time_point at_ms(int64_t ms_since_epoch) { return Clock::time_point(std::chrono::milliseconds(ms_since_epoch)); }

// On failure this returns a marker holding the error text rather than throwing, so an equality
// check fails and prints the reason.
std::string read(const std::filesystem::path& p) {
  auto r = util::read_file(p);
  return r ? *r : "<unreadable: " + r.error() + ">";
}

// The only regex Violation fields set are the ones the ratchet and its hash read. The snippet is
// the trimmed line, and line defaults to 1 for tests where position does not matter.
Violation regex_violation(std::string rule_id, std::string file, std::string line_text, uint32_t line = 1) {
  Violation v;
  v.rule_id = std::move(rule_id);
  v.severity = "high";
  v.file = std::move(file);
  v.line_text = std::move(line_text);
  v.snippet = std::string(util::trim(v.line_text));
  v.resolution = "fix";
  v.engine = "regex";
  v.line = line;
  return v;
}

// ---- time stamps ----------------------------------------------------------------------------

TEST(Timestamp, FormatsUtcToTheMillisecond) {
  // The cases cover the epoch, a leap day at its last millisecond, and 2100. The -1 case shows
  // that pre-epoch times round down to the previous second, not toward zero.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1714554187042, "2024-05-01T09:03:07.042Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(util::format_timestamp(at_ms(ms)), want) << ms;
  // "YYYY-MM-DDTHH:MM:SS.mmmZ" is 10 + 1 + 8 + 4 + 1 = 24 characters, whatever the current time
  // is.
  EXPECT_EQ(util::now_timestamp().size(), 24u);
}

// ---- the file format ------------------------------------------------------------------------

TEST(BaselineFile, ExactPrettyText) {
  // The entries are listed with the larger hash first, yet the expected text puts "0123…" first,
  // so the output is ordered by hash key.
  const BaselineEntries entries = {
      {"fedcba9876543210", {"rule-b", "src/\"q\"\\b.ts"}},
      {"0123456789abcdef", {"rule-a", "src/é.ts"}},
  };
  // The expected text shows the fixed two-space indent, quotes and backslashes escaped in the file
  // name, and non-ASCII (é) written as raw UTF-8.
  EXPECT_EQ(format_baseline(entries, at_ms(1714554187042)),
            "{\n"
            "  \"version\": 1,\n"
            "  \"generated\": \"2024-05-01T09:03:07.042Z\",\n"
            "  \"entries\": {\n"
            "    \"0123456789abcdef\": {\n"
            "      \"ruleId\": \"rule-a\",\n"
            "      \"file\": \"src/é.ts\"\n"
            "    },\n"
            "    \"fedcba9876543210\": {\n"
            "      \"ruleId\": \"rule-b\",\n"
            "      \"file\": \"src/\\\"q\\\"\\\\b.ts\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  // A count is written only above 1, after the file.
  EXPECT_EQ(format_baseline({{"00000000000000aa", {"r", "src/a.ts", 3}}, {"00000000000000bb", {"r", "src/b.ts", 1}}},
                            at_ms(0)),
            "{\n"
            "  \"version\": 1,\n"
            "  \"generated\": \"1970-01-01T00:00:00.000Z\",\n"
            "  \"entries\": {\n"
            "    \"00000000000000aa\": {\n"
            "      \"ruleId\": \"r\",\n"
            "      \"file\": \"src/a.ts\",\n"
            "      \"count\": 3\n"
            "    },\n"
            "    \"00000000000000bb\": {\n"
            "      \"ruleId\": \"r\",\n"
            "      \"file\": \"src/b.ts\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  // An empty map is written as an inline {} rather than an opened and closed block.
  EXPECT_EQ(format_baseline({}, at_ms(0)),
            "{\n"
            "  \"version\": 1,\n"
            "  \"generated\": \"1970-01-01T00:00:00.000Z\",\n"
            "  \"entries\": {}\n"
            "}\n");
}

// Writing and then loading must give back equal entries, counts included.
TEST(BaselineFile, WriteThenLoadRoundTrips) {
  TempDir dir;
  const auto path = dir.path() / "baseline.json";
  // One entry without a count (so 1) and one with count 4.
  const BaselineEntries entries = {{"00000000000000aa", {"r1", "src/a.ts"}},
                                   {"00000000000000bb", {"r2", "src/b.ts", 4}}};
  auto written = write_baseline(path, entries, at_ms(0));
  ASSERT_TRUE(written) << written.error();
  // write_baseline returns total occurrences, not entries: 1 + 4 = 5.
  EXPECT_EQ(*written, 5u);  // the occurrences accepted
  auto loaded = load_baseline(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->missing);
  EXPECT_EQ(loaded->entries, entries);
}

// The target's parent directory is absent. The write must fail and must not create that directory.
TEST(BaselineFile, WriteIntoMissingDirectoryFailsWithSystemText) {
  TempDir dir;
  auto written = write_baseline(dir.path() / "absent" / "baseline.json", {}, at_ms(0));
  ASSERT_FALSE(written);
  // The error is the system's error string for ENOENT, not a text of the tool's own.
  EXPECT_EQ(written.error(), "No such file or directory");
  EXPECT_FALSE(util::path_exists(dir.path() / "absent"));
}

// A write that fails part way must keep the old baseline byte for byte and leave no extra file
// behind.
TEST(BaselineFile, FailedWriteLeavesTheOldFileIntact) {
  TempDir dir;
  const auto path = dir.path() / "baseline.json";
  const std::string old_text = baseline_json({{"00000000000000aa", "r1", "src/a.ts"}});
  dir.write("baseline.json", old_text);

  BaselineEntries big;
  // 2000 entries with distinct seven-digit keys make a text far larger than the 4096-byte limit
  // set below, so the write has to cross it.
  for (int i = 0; i < 2000; ++i) big.emplace(std::to_string(1000000 + i), BaselineEntry{"rule", "src/file.ts"});

  // A file-size limit makes the write fail part-way (EFBIG), the way a full disk would.
  rlimit saved{};
  // Saved so that the limit can be put back before any assertion can end the test early.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that going past RLIMIT_FSIZE makes write fail with EFBIG instead of
  // killing the test process.
  auto* saved_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 4096;
  // Only the soft limit is lowered, so the saved value can be restored without privileges.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto written = write_baseline(path, big, at_ms(0));
  // Both the limit and the handler are restored straight after the write, before the ASSERTs, so
  // later tests run with normal limits.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(written);
  // EFBIG's system text, passed through unchanged.
  EXPECT_EQ(written.error(), "File too large");
  EXPECT_EQ(read(path), old_text);
  // No temporary file is left beside it.
  size_t files = 0;
  // Exactly one file (baseline.json itself) means any temporary used for the write was removed.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

// Table of load results: success with a given entry count, or failure whose message contains
// error_part, matched as a substring.
TEST(BaselineFile, LoadOutcomes) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    int entries;       // -1: error expected
    const char* error_part;
  };
  const Case cases[] = {
      {"missing", nullptr, 0, ""},
      {"top-level array", "[]", -1, "\"entries\" is not an object"},
      {"no entries", "{\"version\": 1}", -1, "\"entries\" is not an object"},
      {"entries array", "{\"entries\": []}", -1, "\"entries\" is not an object"},
      {"entries null", "{\"entries\": null}", -1, "\"entries\" is not an object"},
      {"not JSON", "{\"entries\": {", -1, "line 1"},
      {"missing ruleId", "{\"entries\": {\n\"aa\": {\"file\": \"f\"}}}", -1, "missing field \"ruleId\" at line 2"},
      {"file not a string", "{\"entries\": {\"aa\": {\"ruleId\": \"r\", \"file\": 3}}}", -1, "\"file\""},
      // Members are checked in the order of the text, not in key order.
      {"first bad member in text order", "{\"entries\": {\"ff\": {\"file\": \"f\"}, \"00\": {\"ruleId\": \"r\"}}}", -1,
       "missing field \"ruleId\""},
      {"count zero", "{\"entries\": {\"aa\": {\"ruleId\": \"r\", \"file\": \"f\", \"count\": 0}}}", -1,
       "invalid value for field \"count\": expected a positive integer, found 0 at line 1"},
      {"count negative", "{\"entries\": {\"aa\": {\"ruleId\": \"r\", \"file\": \"f\", \"count\": -2}}}", -1,
       "\"count\""},
      {"count a string", "{\"entries\": {\"aa\": {\"ruleId\": \"r\", \"file\": \"f\", \"count\": \"2\"}}}", -1,
       "\"count\""},
      {"count fractional", "{\"entries\": {\"aa\": {\"ruleId\": \"r\", \"file\": \"f\", \"count\": 1.5}}}", -1,
       "\"count\""},
      {"empty", "{\"entries\": {}}", 0, ""},
      {"other keys ignored",
       "{\"version\": \"x\", \"generated\": 5, \"entries\": {\"aa\": {\"ruleId\": \"r\", \"file\": \"f\", \"n\": 1}}}", 1,
       ""},
  };
  // A fresh TempDir per case, so the "missing" case really has no file.
  for (const Case& c : cases) {
    TempDir dir;
    if (c.text) dir.write("baseline.json", c.text);
    auto loaded = load_baseline(dir.path() / "baseline.json");
    if (c.entries < 0) {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << c.name << ": " << loaded.error();
    } else {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
      EXPECT_EQ(loaded->entries.size(), static_cast<size_t>(c.entries)) << c.name;
      // A missing file is a success with missing set and no entries, not an error.
      EXPECT_EQ(loaded->missing, c.text == nullptr) << c.name;
    }
  }
}

// Entries without "count" load as count 1, so older files keep working.
TEST(BaselineFile, EntriesWithoutACountAcceptOneOccurrence) {
  // A file as written before counts were kept, beside one entry with a count.
  TempDir dir;
  dir.write("baseline.json", R"({"version": 1, "generated": "2024-01-01T00:00:00.000Z", "entries": {
    "00000000000000aa": {"ruleId": "r", "file": "src/a.ts"},
    "00000000000000bb": {"ruleId": "r", "file": "src/b.ts", "count": 2}}})");
  auto loaded = load_baseline(dir.path() / "baseline.json");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->entries, (BaselineEntries{{"00000000000000aa", {"r", "src/a.ts", 1}},
                                              {"00000000000000bb", {"r", "src/b.ts", 2}}}));
  // 1 + 2 = 3 occurrences accepted in total.
  EXPECT_EQ(total_occurrences(loaded->entries), 3u);
}

// ---- entry counts of past baseline texts -------------------------------------------------------

TEST(BaselineFile, HistoryCountsAreLenient) {
  // count_baseline_entries is the lenient counter for past baseline texts: nullopt only when the
  // text is not JSON, and 0 when entries is absent or not an object.
  struct Case {
    const char* text;
    std::optional<uint32_t> count;
  };
  // The mixed case sums as a:3 + b:1 + c:1 + d:1 + e:1 = 7. The values 0, "9" and -4 each count as
  // 1, and e counts as 1 even though it is a number, not an object.
  const std::vector<Case> cases = {
      {R"({"version":1,"entries":{"a":{},"b":{}}})", 2},
      {R"({"entries":{}})", 0},
      // Counts add up; a count that is not a positive integer counts as 1, as a missing one does.
      {R"({"entries":{"a":{"count":3},"b":{"count":0},"c":{"count":"9"},"d":{"count":-4},"e":7}})", 7},
      {R"({"entries":[1,2,3]})", 0},
      {R"({"version":1})", 0},
      {R"([1,2])", 0},
      {"", std::nullopt},
      {"{\"entries\":", std::nullopt},
      {"<<<<<<< HEAD", std::nullopt},
  };
  // The text itself is streamed as the failure message, so it names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(count_baseline_entries(c.text), c.count) << c.text;
}

// ---- renames and the ratchet ----------------------------------------------------------------

TEST(Ratchet, ParseRenames) {
  // Only lines of the form R<digits or nothing>, old, new with three tab-separated fields and a
  // non-empty old path are kept. A trailing \r is dropped, and quoted names are unescaped. Copies
  // (C), modifications, extra fields, leading spaces, non-digit scores and blank lines are
  // skipped.
  const auto renames = parse_renames(
      "R097\tsrc/old.ts\tsrc/new.ts\n"
      "R100\tsrc/crlf.ts\tsrc/crlf2.ts\r\n"
      "R\tsrc/noscore.ts\tsrc/noscore2.ts\n"
      "M\tsrc/m.ts\n"
      "C100\tsrc/c.ts\tsrc/c2.ts\n"
      "R097\tsrc/x.ts\tsrc/y.ts\tsrc/z.ts\n"
      "R097\t\tsrc/empty-old.ts\n"
      " R097\tsrc/space.ts\tsrc/space2.ts\n"
      "R09x\tsrc/bad.ts\tsrc/bad2.ts\n"
      "R100\t\"src/q\\\"a.ts\"\t\"src/tab\\tb.ts\"\n"  // names git quotes even with quotePath off
      "\n");
  // The map goes from new path to old path, so a violation at its current path can be looked up
  // under the name the baseline holds.
  const std::map<std::string, std::string> expected = {{"src/new.ts", "src/old.ts"},
                                                       {"src/crlf2.ts", "src/crlf.ts"},
                                                       {"src/noscore2.ts", "src/noscore.ts"},
                                                       {"src/tab\tb.ts", "src/q\"a.ts"}};
  EXPECT_EQ(renames, expected);
}

// The line hash ignores surrounding whitespace and line number but includes rule, file and the
// trimmed text, so a moved, re-indented line still matches.
TEST(Ratchet, DropsBaselinedViolationsWhereverTheLineMovedAndKeepsOrder) {
  TempDir dir;
  // An empty rule list is enough here: violations are built by hand and given straight to the
  // filter.
  ProjectConfig cfg = project_config(dir, {});
  dir.write(".murkwall/baseline.json", baseline_json({{regex_line_hash("r", "src/a.ts", "const a = 1;"), "r", "src/a.ts"},
                                                      {regex_line_hash("r", "src/b.ts", "x"), "r", "src/b.ts"}}));
  const std::vector<Violation> input = {
      regex_violation("r", "src/a.ts", "   const a = 1;  ", 40),  // re-indented and moved: pre-existing
      regex_violation("r", "src/a.ts", "const a = 2;", 2),          // digit changed: new
      regex_violation("q", "src/b.ts", "x", 3),                     // other rule: new
      regex_violation("r", "src/b.ts", "x", 9),                     // pre-existing
      regex_violation("r", "src/c.ts", "x", 1),                     // other file: new
  };
  // A file run is enough because no renames are involved.
  const Ratcheted result = ratchet(input, cfg, false);
  EXPECT_EQ(result.notices, "");
  // Only the first and fourth inputs match an entry: 5 in, 2 absorbed, 3 kept in input order.
  EXPECT_EQ(result.baselined, 2u);
  ASSERT_EQ(result.violations.size(), 3u);
  EXPECT_EQ(result.violations[0].line_text, "const a = 2;");
  EXPECT_EQ(result.violations[1].rule_id, "q");
  EXPECT_EQ(result.violations[2].file, "src/c.ts");
}

// Baseline text whose one entry accepts `count` occurrences of `line` in src/a.ts under rule r.
std::string counted_baseline(const std::string& line, int count) {
  // baseline_json writes no count, and with no count an entry accepts one occurrence, so count 1
  // needs no change.
  std::string text = baseline_json({{regex_line_hash("r", "src/a.ts", line), "r", "src/a.ts"}});
  if (count != 1) text.insert(text.size() - 3, ", \"count\": " + std::to_string(count));
  return text;
}

// An entry with count N absorbs at most N identical violations of its hash, and any beyond that
// are blocked.
TEST(Ratchet, RepeatedLinesAreAcceptedUpToTheirCount) {
  struct Case {
    const char* name;
    int count;             // occurrences the entry accepts; 0: no baseline entry at all
    size_t occurrences;    // identical violations in the file, lines 10, 20, 30, ...
    std::vector<uint32_t> blocked_lines;
  };
  const std::vector<Case> cases = {
      {"one baselined, a second added", 1, 2, {20}},
      {"both baselined", 2, 2, {}},
      {"two baselined, a third added", 2, 3, {30}},
      {"count above what is left", 3, 1, {}},
      {"not baselined", 0, 2, {10, 20}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProjectConfig cfg = project_config(dir, {});
    const std::string line = "} catch {}";
    dir.write(".murkwall/baseline.json", c.count > 0 ? counted_baseline(line, c.count) : baseline_json({}));
    // The producer's order need not be line order: the excess is still the last lines in the file.
    std::vector<Violation> input;
    // Built in descending line order (30, 20, 10) so the test shows that absorption goes by line
    // number, not by input order.
    for (size_t i = c.occurrences; i > 0; --i)
      input.push_back(regex_violation("r", "src/a.ts", line, static_cast<uint32_t>(10 * i)));
    // Appended last, it must still be last after filtering, which checks that order is kept.
    input.push_back(regex_violation("q", "src/a.ts", "other", 5));  // never baselined
    const Ratcheted result = ratchet(input, cfg, false);
    std::vector<uint32_t> blocked;
    for (const Violation& v : result.violations)
      if (v.rule_id == "r") blocked.push_back(v.line);
    // Sorted because only the set of blocked lines matters, not the filter's output order.
    std::sort(blocked.begin(), blocked.end());
    EXPECT_EQ(blocked, c.blocked_lines) << c.name;
    // Absorbed equals occurrences minus blocked, e.g. 3 − 1 = 2.
    EXPECT_EQ(result.baselined, c.occurrences - c.blocked_lines.size()) << c.name;
    EXPECT_EQ(result.violations.back().rule_id, "q") << c.name;  // order kept
  }
}

// A missing baseline is reported only when there is something to filter. A malformed one is always
// reported and treated as empty, so nothing is absorbed.
TEST(Ratchet, MissingAndMalformedBaselineNotices) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    bool with_violation;
    const char* notice;
  };
  const Case cases[] = {
      {"missing, something to filter", nullptr, true,
       "⚠ MURKWALL: no baseline — run: murkwall baseline --config <config> to absorb pre-existing violations\n"},
      {"missing, nothing to filter", nullptr, false, ""},
      {"top-level array", "[]", true,
       "⚠ MURKWALL: baseline.json malformed (\"entries\" is not an object) — treating as EMPTY (everything is new)\n"},
      {"malformed, nothing to filter", "[]", false,
       "⚠ MURKWALL: baseline.json malformed (\"entries\" is not an object) — treating as EMPTY (everything is new)\n"},
  };
  // Staged runs here happen in a directory with no repository, which gives no renames and, as the
  // last Ratchet test shows, no failure.
  for (const Case& c : cases) {
    TempDir dir;
    ProjectConfig cfg = project_config(dir, {});
    if (c.text) dir.write(".murkwall/baseline.json", c.text);
    std::vector<Violation> input;
    if (c.with_violation) input.push_back(regex_violation("r", "src/a.ts", "x"));
      const Ratcheted result = ratchet(input, cfg, true);
    EXPECT_EQ(result.notices, c.notice) << c.name;
    // Nothing is dropped in any case: with the baseline absent or treated as empty, every
    // violation is new.
    EXPECT_EQ(result.violations.size(), input.size()) << c.name;
    EXPECT_EQ(result.baselined, 0u) << c.name;
  }
}

// The baseline names the old path. Only a staged run maps src/new.ts back to src/old.ts through
// the index.
TEST(Ratchet, StagedRenameKeepsOldEntriesQuietOnlyInStagedRuns) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {});
  const std::string body = "line one\nline two\nconst bad = 1;\nline four\nline five\nline six\n";
  dir.write("src/old.ts", body);
  // A real repository is needed because renames come from git's index.
  git(dir.path(), {"init", "-q"});
  git(dir.path(), {"add", "src/old.ts"});
  git(dir.path(), {"commit", "-q", "-m", "start"});
  git(dir.path(), {"mv", "src/old.ts", "src/new.ts"});
  git(dir.path(), {"add", "-A"});
  // Checks that git itself sees a full-similarity rename, so a failure further down points at the
  // ratchet and not at git's detection.
  ASSERT_EQ(git(dir.path(), {"diff", "--cached", "-M", "--name-status", "--diff-filter=R"}),
            "R100\tsrc/old.ts\tsrc/new.ts\n");

  dir.write(".murkwall/baseline.json",
            baseline_json({{regex_line_hash("r", "src/old.ts", "const bad = 1;"), "r", "src/old.ts"}}));
  // The first violation matches the entry on the old path; the second was never baselined.
  const std::vector<Violation> input = {regex_violation("r", "src/new.ts", "const bad = 1;", 3),
                                        regex_violation("r", "src/new.ts", "const worse = 1;", 4)};

  const Ratcheted staged = ratchet(input, cfg, true);
  EXPECT_EQ(staged.baselined, 1u);
  ASSERT_EQ(staged.violations.size(), 1u);
  EXPECT_EQ(staged.violations[0].line_text, "const worse = 1;");

  // A file run (or a --file --tier commit run) does not follow the index's renames.
  const Ratcheted file_run = ratchet(input, cfg, false);
  EXPECT_EQ(file_run.baselined, 0u);
  EXPECT_EQ(file_run.violations.size(), 2u);
  // A rename that is followed, or not followed, produces no notice in either run.
  EXPECT_EQ(staged.notices + file_run.notices, "");
}

// A followed rename keeps the entry's count: two occurrences are absorbed on the new path, and a
// third is blocked.
TEST(Ratchet, StagedRenameCarriesTheCount) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {});
  const std::string body = "} catch {}\nline two\nline three\n} catch {}\nline five\nline six\n";
  dir.write("src/a.ts", body);
  git(dir.path(), {"init", "-q"});
  git(dir.path(), {"add", "-A"});
  git(dir.path(), {"commit", "-q", "-m", "start"});
  // git mv stages the rename itself, so no further add is needed before the staged run.
  git(dir.path(), {"mv", "src/a.ts", "src/b.ts"});
  dir.write(".murkwall/baseline.json", counted_baseline("} catch {}", 2));
  const std::vector<Violation> two = {regex_violation("r", "src/b.ts", "} catch {}", 1),
                                      regex_violation("r", "src/b.ts", "} catch {}", 4)};
  EXPECT_TRUE(ratchet(two, cfg, true).violations.empty());
  std::vector<Violation> three = two;
  three.push_back(regex_violation("r", "src/b.ts", "} catch {}", 7));
  const Ratcheted result = ratchet(three, cfg, true);
  EXPECT_EQ(result.baselined, 2u);
  ASSERT_EQ(result.violations.size(), 1u);
  // The extra violation, at the highest line, is the one blocked.
  EXPECT_EQ(result.violations[0].line, 7u);
}

// With default settings git quotes non-ASCII paths in its output. Either way, the staged ratchet
// must map the new name back to the old.
TEST(Ratchet, StagedRenameOfANonAsciiPathIsFollowed) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {});
  dir.write("src/vieux-é.ts", "const bad = 1;\nline two\nline three\n");
  git(dir.path(), {"init", "-q"});
  git(dir.path(), {"add", "-A"});
  git(dir.path(), {"commit", "-q", "-m", "start"});
  git(dir.path(), {"mv", "src/vieux-é.ts", "src/neuf-ü.ts"});
  dir.write(".murkwall/baseline.json",
            baseline_json({{regex_line_hash("r", "src/vieux-é.ts", "const bad = 1;"), "r", "src/vieux-é.ts"}}));
  const Ratcheted result = ratchet({regex_violation("r", "src/neuf-ü.ts", "const bad = 1;")}, cfg, true);
  EXPECT_EQ(result.baselined, 1u);
  EXPECT_TRUE(result.violations.empty());
}

// Outside a repository the rename lookup gives nothing. The violation stays, and the run does not
// fail.
TEST(Ratchet, OutsideARepositoryRenamesAreEmptyAndNothingFails) {
  TempDir dir;  // no git repository here
  ProjectConfig cfg = project_config(dir, {});
  dir.write(".murkwall/baseline.json", baseline_json({{regex_line_hash("r", "src/old.ts", "x"), "r", "src/old.ts"}}));
  const Ratcheted result = ratchet({regex_violation("r", "src/new.ts", "x")}, cfg, true);
  EXPECT_EQ(result.baselined, 0u);
  EXPECT_EQ(result.violations.size(), 1u);
}

// ---- the baseline command -------------------------------------------------------------------

struct CommandRun {
  // -1 marks a run where the command returned an error instead of an exit status.
  int status = -1;
  std::string error;
  std::string out;
  std::string err;
};

// Runs the command with in-memory streams and keeps both its result and its printed text for
// comparison.
CommandRun run_command(const ProjectConfig& cfg, bool update, bool prune) {
  std::ostringstream out, err;
  auto r = baseline_command(cfg, update, prune, out, err);
  CommandRun run;
  if (r) run.status = *r;
  else run.error = r.error();
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Entries of the baseline file as "hash rule file" lines, ignoring the time stamp.
std::vector<std::string> entries_of(const ProjectConfig& cfg) {
  // Reads the file the command wrote, so these checks cover what was stored, not only what was
  // printed.
  auto loaded = load_baseline(cfg.baseline_path);
  std::vector<std::string> lines;
  // A load error becomes a single bracketed line, so the comparison fails and shows it.
  if (!loaded) return {"<" + loaded.error() + ">"};
  for (const auto& [hash, e] : loaded->entries)
    lines.push_back(hash + " " + e.rule_id + " " + e.file + " " + std::to_string(e.count));
  return lines;
}

// Even with no violations, a file is written. Its length is fixed: a 34-character prefix, a
// 24-character stamp and a 21-character tail make 79.
TEST(BaselineCommand, WritesACleanTreeAsAnEmptySnapshot) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  dir.write("src/a.ts", "const a = 1;\n");
  const CommandRun run = run_command(cfg, false, false);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "murkwall: baseline written — 0 entries → " + cfg.baseline_path.string() + "\n");
  EXPECT_EQ(run.err, "");
  const std::string text = read(cfg.baseline_path);
  ASSERT_EQ(text.size(), 79u) << text;
  // The 24-character time stamp sits between offsets 34 and 58 and is skipped because it changes
  // with each run.
  EXPECT_EQ(text.substr(0, 34), "{\n  \"version\": 1,\n  \"generated\": \"");
  EXPECT_EQ(text.substr(58), "\",\n  \"entries\": {}\n}\n");
}

TEST(BaselineCommand, WriteCountsOccurrencesWithSingularWording) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO"), rule("no-fixme", "FIXME", "medium")});
  // The medium rule does not block.
  dir.write("src/a.ts", "// TODO later\nok\n// FIXME\n");
  CommandRun run = run_command(cfg, false, false);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "murkwall: baseline written — 1 entry → " + cfg.baseline_path.string() + "\n");
  const std::string hash = regex_line_hash("no-todo", "src/a.ts", "// TODO later");
  EXPECT_EQ(entries_of(cfg), (std::vector<std::string>{hash + " no-todo src/a.ts 1"}));

  // The same line twice in one file hashes the same: one entry that accepts both.
  dir.write("src/a.ts", "// TODO later\nok\n  // TODO later\n// FIXME\n");
  // Removed first because a plain write refuses to overwrite an existing baseline.
  std::filesystem::remove(cfg.baseline_path);
  run = run_command(cfg, false, false);
  // The count in the message is occurrences (2), though the file holds one entry.
  EXPECT_EQ(run.out, "murkwall: baseline written — 2 entries → " + cfg.baseline_path.string() + "\n");
  EXPECT_EQ(entries_of(cfg), (std::vector<std::string>{hash + " no-todo src/a.ts 2"}));
  // The stored text carries the count because it is above 1.
  EXPECT_NE(read(cfg.baseline_path).find("\"count\": 2"), std::string::npos);
}

// Prune lowers a count to what is still present. An occurrence added back afterwards is then new
// and blocked until an update absorbs it.
TEST(BaselineCommand, PruneLowersCountsAndTheGateThenBlocksAReaddedLine) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  const std::string hash = regex_line_hash("no-todo", "src/a.ts", "// TODO x");
  dir.write("src/a.ts", "// TODO x\n// TODO x\n");
  ASSERT_EQ(run_command(cfg, false, false).status, 0);
  EXPECT_EQ(entries_of(cfg), (std::vector<std::string>{hash + " no-todo src/a.ts 2"}));

  // One occurrence goes: prune lowers the count, and the file reads as one without a count.
  dir.write("src/a.ts", "// TODO x\nfixed\n");
  // update=false, prune=true selects prune mode.
  CommandRun run = run_command(cfg, false, true);
  // The entry stays but one of its occurrences is resolved, so the message counts one removed and
  // one kept.
  EXPECT_EQ(run.out, "murkwall: baseline pruned — 1 resolved entry removed, 1 kept\n");
  EXPECT_EQ(entries_of(cfg), (std::vector<std::string>{hash + " no-todo src/a.ts 1"}));
  // With the count now 1, no "count" key appears anywhere in the file.
  EXPECT_EQ(read(cfg.baseline_path).find("count"), std::string::npos);

  // Re-added, it is new again.
  dir.write("src/a.ts", "// TODO x\n// TODO x\n");
  // Two identical violations against count 1: the one at the higher line is blocked.
  const Ratcheted result = ratchet({regex_violation("no-todo", "src/a.ts", "// TODO x", 1),
                                    regex_violation("no-todo", "src/a.ts", "// TODO x", 2)},
                                   cfg, false);
  ASSERT_EQ(result.violations.size(), 1u);
  EXPECT_EQ(result.violations[0].line, 2u);

  // An update absorbs it again and says so, by occurrence.
  run = run_command(cfg, true, false);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "murkwall: baseline updated — 2 entries (+1 newly absorbed, −0 resolved) — absorbed: no-todo×1");
  // And a prune with nothing gone keeps the count.
  run = run_command(cfg, false, true);
  EXPECT_EQ(run.out, "murkwall: baseline pruned — 0 resolved entries removed, 2 kept\n");
  EXPECT_EQ(entries_of(cfg), (std::vector<std::string>{hash + " no-todo src/a.ts 2"}));
}

TEST(BaselineCommand, SuppressedViolationsAreNotAbsorbed) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  dir.write("src/a.ts", "// TODO one\n// TODO two\n");
  // The suppression matches rule id, file and the SHA-1 of the line text.
  dir.write(".murkwall/suppressions.json", R"({"entries": [{"id": "no-todo", "file": "src/a.ts", "lineHash": ")" +
                                               util::sha1_hex("// TODO one") + "\"}]}");
  EXPECT_EQ(run_command(cfg, false, false).status, 0);
  EXPECT_EQ(entries_of(cfg),
            (std::vector<std::string>{regex_line_hash("no-todo", "src/a.ts", "// TODO two") + " no-todo src/a.ts 1"}));
}

// Without --update an existing baseline is never replaced. The command exits 2, writes to stderr
// only, and leaves the file byte for byte.
TEST(BaselineCommand, RefusesToOverwriteWithoutUpdate) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  dir.write("src/a.ts", "// TODO\n");
  const std::string old_text = baseline_json({});
  dir.write(".murkwall/baseline.json", old_text);
  const CommandRun run = run_command(cfg, false, false);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "murkwall: baseline.json exists — use `baseline --update` to re-snapshot (this re-absorbs ALL current "
            "violations) or `baseline --prune` to drop resolved entries\n");
  EXPECT_EQ(read(cfg.baseline_path), old_text);
}

// Prune needs a valid file to work from. Missing, wrong-shaped and unparsable baselines all give
// status 2 and one message.
TEST(BaselineCommand, PruneRefusesWithoutAValidBaseline) {
  for (const char* text : {static_cast<const char*>(nullptr), "[]", "{"}) {
    TempDir dir;
    ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
    if (text) dir.write(".murkwall/baseline.json", text);
    const CommandRun run = run_command(cfg, false, true);
    EXPECT_EQ(run.status, 2) << (text ? text : "missing");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "murkwall: no valid baseline to prune\n");
    // A missing file stays missing, and an existing invalid one is not removed.
    EXPECT_EQ(util::path_exists(cfg.baseline_path), text != nullptr);
  }
}

// Old entries: kept (still present) and gone (no such file). Current occurrences: keep, new and
// as-any. So the total is 3, with +2 absorbed and −1 resolved.
TEST(BaselineCommand, UpdateReportsAbsorbedAndResolved) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO"), rule("no-any", "as any")});
  dir.write("src/a.ts", "// TODO keep\n// TODO new\nconst x = y as any;\n");
  const std::string kept = regex_line_hash("no-todo", "src/a.ts", "// TODO keep");
  dir.write(".murkwall/baseline.json",
            baseline_json({{kept, "no-todo", "src/a.ts"}, {"ffffffffffffffff", "gone", "src/gone.ts"}}));
  const CommandRun run = run_command(cfg, true, false);
  EXPECT_EQ(run.status, 0) << run.error;
  // Absorbed rules are listed by rule id when their counts tie. A warning line follows whenever
  // anything new was absorbed.
  EXPECT_EQ(run.out,
            "murkwall: baseline updated — 3 entries (+2 newly absorbed, −1 resolved) — absorbed: no-any×1, no-todo×1\n"
            "murkwall: ⚠ newly absorbed entries are violations being LEGITIMIZED — review before committing "
            "baseline.json\n");
  EXPECT_EQ(entries_of(cfg).size(), 3u);
}

// When nothing new is absorbed, both the "absorbed:" list and the warning line are left out.
TEST(BaselineCommand, UpdateWithNothingNewHasNoSuffixAndNoWarning) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  dir.write("src/a.ts", "// TODO keep\n");
  dir.write(".murkwall/baseline.json",
            baseline_json({{regex_line_hash("no-todo", "src/a.ts", "// TODO keep"), "no-todo", "src/a.ts"}}));
  const CommandRun run = run_command(cfg, true, false);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "murkwall: baseline updated — 1 entries (+0 newly absorbed, −0 resolved)\n");
}

// Fifteen occurrences, counted as alpha 4 (A1 twice), beta 3, gamma 2, delta 2, eps 2, zeta 1 and
// eta 1.
TEST(BaselineCommand, UpdateListsTheTopFiveRulesTiesByRuleId) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("zeta", "Z\\d"), rule("gamma", "G\\d"), rule("eps", "E\\d"),
                                           rule("delta", "D\\d"), rule("beta", "B\\d"), rule("alpha", "A\\d"),
                                           rule("eta", "H\\d")});
  dir.write("src/a.ts",
            "A1\nA2\nA3\nB1\nB2\nB3\nG1\nG2\nD1\nD2\nE1\nE2\nZ1\nH1\n"
            "A1\n");  // a repeated line is one more occurrence
  // Because the unreadable file counts as empty, all 15 are newly absorbed and nothing is written
  // to stderr.
  dir.write(".murkwall/baseline.json", "not json");  // an unreadable old file counts as empty
  const CommandRun run = run_command(cfg, true, false);
  EXPECT_EQ(run.status, 0) << run.error;
  // Only the top five are listed: alpha and beta by count, then the ties at 2 in rule-id order
  // (delta, eps, gamma). zeta and eta drop off.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "murkwall: baseline updated — 15 entries (+15 newly absorbed, −0 resolved) — absorbed: alpha×4, beta×3, "
            "delta×2, eps×2, gamma×2");
  EXPECT_EQ(run.err, "");
}

// When both flags are given, update mode is used.
TEST(BaselineCommand, BothFlagsUpdate) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  dir.write("src/a.ts", "// TODO\n");
  dir.write(".murkwall/baseline.json", baseline_json({}));
  const CommandRun run = run_command(cfg, true, true);
  EXPECT_EQ(run.status, 0) << run.error;
  // rfind with position 0 tests that the output starts with the update line.
  EXPECT_EQ(run.out.rfind("murkwall: baseline updated — 1 entries (+1 newly absorbed, −0 resolved)", 0), 0u) << run.out;
}

// Entries are matched by hash alone. A matched entry is kept as it stands, even with a stale file
// name, and new violations are never added by a prune.
TEST(BaselineCommand, PruneKeepsOnlyEntriesStillViolatedAndAddsNothing) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  dir.write("src/a.ts", "// TODO keep\n// TODO brand new\n");
  const std::string kept = regex_line_hash("no-todo", "src/a.ts", "// TODO keep");
  dir.write(".murkwall/baseline.json",
            baseline_json({{kept, "no-todo", "src/old-name.ts"}, {"ffffffffffffffff", "gone", "src/gone.ts"}}));
  CommandRun run = run_command(cfg, false, true);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.out, "murkwall: baseline pruned — 1 resolved entry removed, 1 kept\n");
  // The kept entry is unchanged, even its informational file.
  EXPECT_EQ(entries_of(cfg), (std::vector<std::string>{kept + " no-todo src/old-name.ts 1"}));

  // Both entries are now resolved, and the file ends up with an empty entries object.
  dir.write("src/a.ts", "clean\n");
  dir.write(".murkwall/baseline.json",
            baseline_json({{kept, "no-todo", "src/a.ts"}, {"ffffffffffffffff", "gone", "src/gone.ts"}}));
  run = run_command(cfg, false, true);
  EXPECT_EQ(run.out, "murkwall: baseline pruned — 2 resolved entries removed, 0 kept\n");
  EXPECT_TRUE(entries_of(cfg).empty());
}

// When no gated file exists under the roots, every mode exits 1 with a stderr message and leaves
// the baseline file as it was.
TEST(BaselineCommand, NothingUnderTheRootsSaysSoAndLeavesTheFileAlone) {
  struct Case {
    const char* name;
    bool update;
    bool prune;
    const char* existing;  // nullptr: no baseline file
  };
  const Case cases[] = {
      {"write", false, false, nullptr},
      {"update", true, false, R"({"entries": {"00000000000000aa": {"ruleId": "r", "file": "src/a.ts"}}})"},
      {"prune", false, true, R"({"entries": {"00000000000000aa": {"ruleId": "r", "file": "src/a.ts"}}})"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
    dir.write("lib/a.ts", "// TODO\n");  // outside the roots
    // This file is inside a root, but its extension is not gated.
    dir.write("src/readme.md", "TODO\n");  // not a gated extension
    if (c.existing) dir.write(".murkwall/baseline.json", c.existing);
    const CommandRun run = run_command(cfg, c.update, c.prune);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_NE(run.err.find("murkwall: nothing to gate — no file under roots [\"src\"] has an extension in exts"),
              std::string::npos)
        << c.name << ": " << run.err;
    // An existing file keeps its exact text, and an absent one is not created.
    if (c.existing) {
      EXPECT_EQ(read(cfg.baseline_path), c.existing) << c.name;
    } else {
      EXPECT_FALSE(util::path_exists(cfg.baseline_path)) << c.name;
    }
  }
}

// A failed write surfaces as the command's error value (status stays -1), not as an exit status
// with a printed message.
TEST(BaselineCommand, WriteFailureIsTheCommandsError) {
  TempDir dir;
  ProjectConfig cfg = project_config(dir, {rule("no-todo", "TODO")});
  dir.write("src/a.ts", "// TODO\n");
  // Pointing the path into a directory that does not exist makes the write itself fail.
  cfg.baseline_path = dir.path() / "no-such-dir" / "baseline.json";
  const CommandRun run = run_command(cfg, false, false);
  EXPECT_EQ(run.error, "No such file or directory");
  EXPECT_EQ(run.out, "");
  // The command does not create missing parent directories.
  EXPECT_FALSE(util::path_exists(dir.path() / "no-such-dir"));
}

}  // namespace
