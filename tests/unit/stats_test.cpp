/*
 * Tests the incident statistics path. parse_stats_row reads one JSON line into a Row, and
 * read_stats_rows reads a file of such lines. group_rows and build_dashboard count rows by a
 * Dimension, with an optional since bound, and render_stats prints the result as aligned text or
 * as JSON. The cases fix how an absent field differs from an empty one, how groups with equal
 * counts are ordered, which bound forms are accepted, and how column widths follow the data.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stats/dashboard.hpp"
#include "stats/rows.hpp"
#include "support/temp_dir.hpp"

using namespace murkwall::stats;
using murkwall::testing::TempDir;

namespace {

// Model and project default to opus and app, and severity is always high, so a section by any of
// these three has a single group unless a case overrides a value. Passing std::nullopt leaves a
// field absent, while "" sets it present but empty.
Row row(std::optional<std::string> rule, std::optional<std::string> ts, std::optional<std::string> model = "opus",
        std::optional<std::string> project = "app") {
  Row r;
  r.rule = std::move(rule);
  r.ts = std::move(ts);
  r.model = std::move(model);
  r.project = std::move(project);
  r.severity = "high";
  return r;
}

// Two time stamps a day apart; kT2 is the later one, so it is the last seen wherever both appear.
const std::string kT1 = "2026-01-01T09:00:00.000Z";
const std::string kT2 = "2026-01-02T10:00:00.000Z";

}  // namespace

TEST(StatsRows, LineShapes) {
  struct Case {
    const char* line;
    bool is_row;
  };
  // A row must be a single JSON object whose known text fields are strings or null, and whose line
  // is a whole number that fits in 32 bits, so 4294967295 passes and 4294967296 fails. Duplicate
  // keys, a second object, 1.0 and a quoted number are all rejected, while unknown keys of any
  // shape are ignored.
  const std::vector<Case> cases = {
      {R"({"rule":"r","ts":"t","line":3,"mode":"staged","projectPath":"/p","sessionId":null})", true},
      {R"({})", true},
      {R"({"rule":null,"line":null})", true},
      {R"({"line":4294967295})", true},
      {R"({"unknown":{"deep":[1,2]}})", true},
      {R"({"rule":5})", false},
      {R"({"model":true})", false},
      {R"({"ts":["x"]})", false},
      {R"({"line":-1})", false},
      {R"({"line":1.5})", false},
      {R"({"line":1.0})", false},
      {R"({"line":"3"})", false},
      {R"({"line":4294967296})", false},
      {R"({"rule":"a","rule":"b"})", false},
      {R"(["rule","r"])", false},
      {R"("text")", false},
      {R"(42)", false},
      {R"({"rule":"r")", false},
      {R"({"rule":"r"} {"rule":"s"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_stats_row(c.line).has_value(), c.is_row) << c.line;

  // Every known field is set at once, to check that each lands in its own member.
  const auto full = parse_stats_row(
      R"({"category":"c","engine":"checker:tsc","file":"src/a.ts","line":7,"model":"m","project":"p","rule":"r","severity":"high","ts":"t"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->category, "c");
  EXPECT_EQ(full->engine, "checker:tsc");
  EXPECT_EQ(full->file, "src/a.ts");
  EXPECT_EQ(full->line, 7u);
  EXPECT_EQ(full->model, "m");
  EXPECT_EQ(full->project, "p");
  EXPECT_EQ(full->rule, "r");
  EXPECT_EQ(full->severity, "high");
  EXPECT_EQ(full->ts, "t");
}

TEST(StatsRows, ReadingAFile) {
  TempDir tmp;
  // A missing file and a directory both read as no rows, not as an error.
  EXPECT_TRUE(read_stats_rows(tmp.path() / "missing.jsonl").empty());
  EXPECT_TRUE(read_stats_rows(tmp.path()).empty());  // a directory
  // One line holding a byte that is not valid UTF-8 empties the whole result, even though the line
  // before it is a valid row.
  EXPECT_TRUE(read_stats_rows(tmp.write("bad.jsonl", "{\"rule\":\"a\"}\n{\"rule\":\"\xff\"}\n")).empty());

  // Only the first and sixth lines count. A trailing CR and surrounding blanks are trimmed, while
  // blank lines, text that is not JSON, a wrong field type and the unterminated last line are each
  // skipped without discarding the rest.
  const auto path = tmp.write("s.jsonl",
                              "{\"rule\":\"a\"}\r\n"
                              "\n"
                              "   \t\n"
                              "not json\n"
                              "{\"rule\":1}\n"
                              "  {\"rule\":\"b\"}  \n"
                              "{\"rule\":\"c\"");  // a torn last line
  const auto rows = read_stats_rows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rule, "a");
  EXPECT_EQ(rows[1].rule, "b");
}

TEST(StatsGrouping, KeysCountsAndTimes) {
  // Rule a appears three times, z twice with no usable time stamp, and B once; the third row has
  // no model and the fourth an empty one.
  const std::vector<Row> rows = {
      row("a", kT1),         row("B", kT2),          row("a", kT2, std::nullopt), row("z", std::nullopt, ""),
      row("z", "", "opus"),  row("a", "2025-12-31T00:00:00.000Z"),
  };
  const StatsSection by_rule = group_rows(rows, Dimension::Rule, std::nullopt);
  EXPECT_EQ(by_rule.total, 6u);
  // The section spans all rows, so its first_seen comes from the earlier stamp on the last row,
  // even though that row is listed last.
  EXPECT_EQ(by_rule.last_seen, kT2);
  EXPECT_EQ(by_rule.first_seen, "2025-12-31T00:00:00.000Z");
  // Groups are sorted by count, largest first: a with 3, z with 2, then B with 1.
  ASSERT_EQ(by_rule.groups.size(), 3u);
  EXPECT_EQ(by_rule.groups[0].key, "a");
  EXPECT_EQ(by_rule.groups[0].count, 3u);
  EXPECT_EQ(by_rule.groups[0].last_seen, kT2);
  EXPECT_EQ(by_rule.groups[0].first_seen, "2025-12-31T00:00:00.000Z");
  EXPECT_EQ(by_rule.groups[1].key, "z");
  EXPECT_EQ(by_rule.groups[1].count, 2u);
  EXPECT_EQ(by_rule.groups[1].last_seen, std::nullopt);  // neither an absent nor an empty ts counts
  EXPECT_EQ(by_rule.groups[1].first_seen, std::nullopt);
  EXPECT_EQ(by_rule.groups[2].key, "B");

  // An absent model is "unknown"; an empty one is the empty key.
  const StatsSection by_model = group_rows(rows, Dimension::Model, std::nullopt);
  ASSERT_EQ(by_model.groups.size(), 3u);
  EXPECT_EQ(by_model.groups[0].key, "opus");
  EXPECT_EQ(by_model.groups[0].count, 4u);
  // The empty key and unknown both have a count of one, so they fall into byte order with the
  // empty string first.
  EXPECT_EQ(by_model.groups[1].key, "");
  EXPECT_EQ(by_model.groups[2].key, "unknown");

  const StatsSection by_engine = group_rows(rows, Dimension::Engine, std::nullopt);
  ASSERT_EQ(by_engine.groups.size(), 1u);
  // No row sets engine, so all six fall under unknown.
  EXPECT_EQ(by_engine.groups[0].key, "unknown");
  EXPECT_EQ(by_engine.groups[0].count, 6u);
}

TEST(StatsGrouping, EqualCountsInByteOrder) {
  const std::vector<Row> rows = {row("a", kT1), row("c", kT1), row("B", kT1), row("c", kT1),
                                 row("\xC3\xA9", kT1), row("_", kT1)};
  std::vector<std::string> keys;
  for (const StatsGroup& g : group_rows(rows, Dimension::Rule, std::nullopt).groups) keys.push_back(g.key);
  // c leads with two rows; the four single rows follow in byte order, so B comes before _, _
  // before a, and the multi-byte key comes last because its first byte is above every ASCII byte.
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "B", "_", "a", "\xC3\xA9"}));
}

TEST(StatsGrouping, Since) {
  // The last row carries only a date, on kT2's day, with no time.
  const std::vector<Row> rows = {row("a", kT1), row("a", kT2), row("a", std::nullopt), row("a", ""),
                                 row("b", "2026-01-02")};
  struct Case {
    std::optional<std::string> since;
    uint32_t total;
  };
  // For example, since kT2 keeps only kT2, because the bare date sorts before it, while since kT1
  // keeps three rows: kT1, kT2 and the bare date. An empty bound keeps the same three.
  const std::vector<Case> cases = {
      {std::nullopt, 5},
      {"", 3},  // still drops rows without a time stamp
      {"2026-01-02", 2},
      {kT2, 1},
      {"2026-01-01T09:00:00.000Z", 3},
      {"2027", 0},
      // Reduced forms keep everything from the start of that year or month.
      {"2026", 3},
      {"2026-01", 3},
      {"2026-02", 0},
      {"2025", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since.value_or("<none>"));
    // group_rows and build_dashboard must agree on the total for every bound.
    EXPECT_EQ(group_rows(rows, Dimension::Rule, c.since).total, c.total);
    EXPECT_EQ(build_dashboard(rows, c.since).total, c.total);
  }
}

TEST(StatsSince, AcceptedBounds) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The accepted forms are a four-digit year, optionally followed by a two-digit month, a day, and
  // a time with optional seconds, fraction and zone. A month of 00 or 13, day 32, a trailing dash
  // or T, a one-digit month, a time without a day and a trailing space are all rejected.
  const std::vector<Case> cases = {
      {"2027", true},          {"2027-03", true},         {"2027-03-09", true},
      {"2027-03-09T10:00", true}, {"2027-03-09T10:00:00.5Z", true}, {"2027-03-09T10:00:00+02:00", true},
      {"0000", true},          {"", false},               {"27", false},
      {"20271", false},        {"2027-", false},          {"2027-3", false},
      {"2027-00", false},      {"2027-13", false},        {"2027-03-", false},
      {"2027-03T10:00", false}, {"2027-03-32", false},    {"2027-03-09T", false},
      {"yesterday", false},    {"2027 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_timestamp_bound(c.text), c.accepted) << c.text;
}

TEST(StatsRender, NoIncidents) {
  // With nothing counted, the text output is only the headline with a zero, with or without a
  // dimension or a since bound; a bound past every row gives the same.
  EXPECT_EQ(render_stats({}, std::nullopt, std::nullopt, false), "0 incident(s) stopped");
  EXPECT_EQ(render_stats({}, Dimension::Rule, std::nullopt, false), "0 incident(s) stopped");
  EXPECT_EQ(render_stats({row("a", kT1)}, Dimension::Rule, "2099", false), "0 incident(s) stopped");
  std::string section;
  // With no dimension given, the JSON holds one section each for rule, model and project, with
  // null times and no groups; a single dimension puts its section at the top level instead.
  for (const char* by : {"rule", "model", "project"}) {
    if (!section.empty()) section += ",\n";
    section += std::string("    {\n      \"total\": 0,\n      \"by\": \"") + by +
               "\",\n      \"lastSeen\": null,\n      \"firstSeen\": null,\n      \"groups\": []\n    }";
  }
  EXPECT_EQ(render_stats({}, std::nullopt, std::nullopt, true),
            "{\n  \"total\": 0,\n  \"lastSeen\": null,\n  \"firstSeen\": null,\n  \"sections\": [\n" + section +
                "\n  ]\n}");
  EXPECT_EQ(render_stats({}, Dimension::Severity, std::nullopt, true),
            "{\n  \"total\": 0,\n  \"by\": \"severity\",\n  \"lastSeen\": null,\n  \"firstSeen\": null,\n"
            "  \"groups\": []\n}");
}

TEST(StatsRender, DashboardText) {
  const std::vector<Row> rows = {row("no-stubs", kT1), row("no-stubs", kT2)};
  // Columns are joined by two spaces. The key column is as wide as its longest entry or header
  // (here no-stubs, eight characters), and counts are right-aligned to the width of COUNT, so opus
  // is followed by seven spaces before 2.
  EXPECT_EQ(render_stats(rows, std::nullopt, std::nullopt, false),
            "2 incident(s) stopped (last 2026-01-02T10:00:00.000Z)\n"
            "\n"
            "BY RULE\n"
            "RULE      COUNT  LAST SEEN\n"
            "no-stubs      2  2026-01-02T10:00:00.000Z\n"
            "\n"
            "BY MODEL\n"
            "MODEL  COUNT  LAST SEEN\n"
            "opus       2  2026-01-02T10:00:00.000Z\n"
            "\n"
            "BY PROJECT\n"
            "PROJECT  COUNT  LAST SEEN\n"
            "app          2  2026-01-02T10:00:00.000Z");
}

TEST(StatsRender, SectionText) {
  // Without any time stamp the headline and the group show a dash.
  EXPECT_EQ(render_stats({row("r", std::nullopt)}, Dimension::Severity, std::nullopt, false),
            "1 incident(s) stopped (last \xE2\x80\x94)\n"
            "SEVERITY  COUNT  LAST SEEN\n"
            "high          1  \xE2\x80\x94");
  // Keys are padded by characters: five "é" take five columns, not ten.
  EXPECT_EQ(render_stats({row("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", kT1), row("abc", kT2), row("abc", kT1)},
                         Dimension::Rule, std::nullopt, false),
            "3 incident(s) stopped (last 2026-01-02T10:00:00.000Z)\n"
            "RULE   COUNT  LAST SEEN\n"
            "abc        2  2026-01-02T10:00:00.000Z\n"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9      1  2026-01-01T09:00:00.000Z");
  // A six-digit count widens the count column.
  const std::vector<Row> many(123456, row("r", kT1));
  // The count column takes the width of 123456, six characters, so COUNT gets one leading space
  // and r is followed by five spaces.
  EXPECT_EQ(render_stats(many, Dimension::Rule, std::nullopt, false),
            "123456 incident(s) stopped (last 2026-01-01T09:00:00.000Z)\n"
            "RULE   COUNT  LAST SEEN\n"
            "r     123456  2026-01-01T09:00:00.000Z");
}

TEST(StatsRender, SectionJson) {
  // The third row has no time stamp and keeps the default model, so the opus group has a count of
  // one and null times, while the other model spans kT1 to kT2.
  const std::vector<Row> rows = {row("b", kT1, "m\xC3\xA9"), row("a", kT2, "m\xC3\xA9"), row("a", std::nullopt)};
  EXPECT_EQ(render_stats(rows, Dimension::Model, std::nullopt, true),
            "{\n"
            "  \"total\": 3,\n"
            "  \"by\": \"model\",\n"
            "  \"lastSeen\": \"2026-01-02T10:00:00.000Z\",\n"
            "  \"firstSeen\": \"2026-01-01T09:00:00.000Z\",\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"key\": \"m\xC3\xA9\",\n"
            "      \"count\": 2,\n"
            "      \"lastSeen\": \"2026-01-02T10:00:00.000Z\",\n"
            "      \"firstSeen\": \"2026-01-01T09:00:00.000Z\"\n"
            "    },\n"
            "    {\n"
            "      \"key\": \"opus\",\n"
            "      \"count\": 1,\n"
            "      \"lastSeen\": null,\n"
            "      \"firstSeen\": null\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(StatsDimensions, Names) {
  // Each accepted name round-trips through dimension_name. Matching is exact, so other casing, a
  // leading space, and Row fields outside the six such as file and line are all refused.
  for (const char* name : {"rule", "model", "project", "severity", "engine", "category"}) {
    const auto d = parse_dimension(name);
    ASSERT_TRUE(d) << name;
    EXPECT_STREQ(dimension_name(*d), name);
  }
  for (const char* name : {"Rule", "RULE", "", "file", "line", "ts", " rule"})
    EXPECT_FALSE(parse_dimension(name)) << name;
  // The choices list the six names in the same order, separated by bars.
  EXPECT_STREQ(kDimensionChoices, "rule|model|project|severity|engine|category");
}
