/*
 * Tests the gate's filtering of findings. load_suppressions reads a suppressions.json whose
 * entries hold a rule id, a file and a line hash, and suppression_fingerprint computes that hash
 * from a line's text. filter_severity_and_suppressions drops each finding whose severity is not in
 * the mode's gate list or that matches an entry. The boolean argument picks the mode: true uses
 * the staged list and false the file list that config_in sets. A malformed file suppresses nothing
 * and produces a single notice instead of failing.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gate/suppressions.hpp"
#include "support/temp_dir.hpp"

using murkwall::config::ProjectConfig;
using murkwall::gate::filter_severity_and_suppressions;
using murkwall::gate::load_suppressions;
using murkwall::gate::suppression_fingerprint;
using murkwall::finding::Violation;
using murkwall::testing::TempDir;

namespace {

// SHA-1 of "const x = 42;", written out so the test does not trust the code under test.
constexpr const char* kLineSha1 = "ca82d5a6fda95cdc90c7857a2b3debb34fbe7e28";

Violation make(std::string rule, std::string file, std::string line_text, std::string severity = "high",
               uint32_t line = 3) {
  Violation v;
  v.rule_id = std::move(rule);
  v.severity = std::move(severity);
  v.file = std::move(file);
  v.line_text = std::move(line_text);
  v.snippet = v.line_text;
  v.engine = "regex";
  v.line = line;
  return v;
}

// The suppressions path is set but the file is not written here; staged runs block critical and
// high, and file runs block only critical.
ProjectConfig config_in(const TempDir& dir) {
  ProjectConfig cfg;
  cfg.config_dir = dir.path();
  cfg.suppressions = dir.path() / "suppressions.json";
  cfg.gate.staged = {"critical", "high"};
  cfg.gate.file = {"critical"};
  return cfg;
}

// Formats each kept finding as rule@file:line, so that identity and order compare in one vector.
std::vector<std::string> rules_of(const std::vector<Violation>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.rule_id + "@" + v.file + ":" + std::to_string(v.line));
  return out;
}

TEST(Suppressions, FingerprintIsSha1OfTrimmedLine) {
  // The expected digest is the SHA-1 of abc; surrounding spaces, tabs and a trailing CR are
  // trimmed before hashing.
  EXPECT_EQ(suppression_fingerprint("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(suppression_fingerprint(" \t abc \r"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The multi-byte sequences on either side are trimmed too, since the digest still equals that of
  // a bare abc.
  EXPECT_EQ(suppression_fingerprint("\xC2\xA0" "abc\xE3\x80\x80"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(suppression_fingerprint("const x = 42;"), suppression_fingerprint("    const x = 42;  "));
  EXPECT_NE(suppression_fingerprint("const x = 42;"), suppression_fingerprint("const x = 43;"));
}

TEST(Suppressions, LoadOutcomes) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file at all
    int entries;       // -1: an error is expected
    const char* error_part;
  };
  // Only a missing file loads as zero entries. A file that is present must be an object whose
  // entries field is an array of objects with string id, file and lineHash. Each failure message
  // must contain the fragment named here, such as the line of a missing field.
  const Case cases[] = {
      {"missing file", nullptr, 0, ""},
      {"top-level array", "[]", -1, "\"entries\" is not an array"},
      {"no entries", "{\"version\": 1}", -1, "\"entries\" is not an array"},
      {"entries object", "{\"entries\": {}}", -1, "\"entries\" is not an array"},
      {"not JSON", "{\"entries\": [", -1, "line 1"},
      {"missing lineHash", "{\"entries\": [\n  {\"id\": \"r\", \"file\": \"f\"}\n]}", -1,
       "missing field \"lineHash\" at line 2"},
      {"entry not an object", "{\"entries\": [5]}", -1, "expected"},
      {"id not a string", "{\"entries\": [{\"id\": 1, \"file\": \"f\", \"lineHash\": \"h\"}]}", -1, "\"id\""},
      {"duplicate key", "{\"entries\": [], \"entries\": []}", -1, "entries"},
      {"empty list", "{\"version\": 1, \"entries\": []}", 0, ""},
      {"extra keys ignored",
       "{\"version\": 7, \"x\": null, \"entries\": [{\"id\": \"r\", \"file\": \"f\", \"lineHash\": \"h\", \"note\": 1},"
       " {\"id\": \"s\", \"file\": \"g\", \"lineHash\": \"k\"}]}",
       2, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "suppressions.json";
    if (c.text) dir.write("suppressions.json", c.text);
    auto loaded = load_suppressions(path);
    if (c.entries < 0) {
      ASSERT_FALSE(loaded) << c.name;
      // Only a fragment of the message is checked, so the wording around it may change.
      EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << c.name << ": " << loaded.error();
    } else {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
      EXPECT_EQ(loaded->size(), static_cast<size_t>(c.entries)) << c.name;
    }
  }
}

TEST(Suppressions, LoadedEntryKeepsItsFields) {
  TempDir dir;
  dir.write("suppressions.json", R"({"entries": [{"id": "as-any", "file": "src/a.ts", "lineHash": "abc"}]})");
  auto loaded = load_suppressions(dir.path() / "suppressions.json");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 1u);
  // The lineHash key maps to line_hash, and its value is kept as written; abc loads even though it
  // is not a digest.
  EXPECT_EQ((*loaded)[0].id, "as-any");
  EXPECT_EQ((*loaded)[0].file, "src/a.ts");
  EXPECT_EQ((*loaded)[0].line_hash, "abc");
}

TEST(Suppressions, UnreadableFileIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "suppressions.json");
  auto loaded = load_suppressions(dir.path() / "suppressions.json");
  ASSERT_FALSE(loaded);
  // A directory at the path is an error, unlike a missing file, and the message carries no path or
  // prefix.
  EXPECT_EQ(loaded.error(), "Is a directory");
}

TEST(Suppressions, FilterTable) {
  TempDir dir;
  // The one entry suppresses rule r in src/a.ts for the fingerprint of const x = 42;, computed
  // here rather than written out.
  dir.write("suppressions.json", std::string(R"({"entries": [{"id": "r", "file": "src/a.ts", "lineHash": ")") +
                                     suppression_fingerprint("const x = 42;") + "\"}]}");
  const ProjectConfig cfg = config_in(dir);
  struct Case {
    const char* name;
    Violation v;
    bool kept;
  };
  // A match needs the same rule, the file spelled exactly as in the entry, and the same trimmed
  // text. The dot-slash and backslash spellings therefore do not match, while a new line number or
  // new indentation still does. Severity is compared case-sensitively, so High is dropped as not
  // blocking.
  const Case cases[] = {
      {"exact line", make("r", "src/a.ts", "const x = 42;"), false},
      {"re-indented", make("r", "src/a.ts", "\t    const x = 42;  \r"), false},
      {"moved to another line", make("r", "src/a.ts", "const x = 42;", "high", 99), false},
      {"digit changed", make("r", "src/a.ts", "const x = 43;"), true},
      {"dot-slash path", make("r", "./src/a.ts", "const x = 42;"), true},
      {"backslash path", make("r", "src\\a.ts", "const x = 42;"), true},
      {"other rule", make("q", "src/a.ts", "const x = 42;"), true},
      {"non-blocking severity", make("r", "src/b.ts", "other", "medium"), false},
      {"severity compared exactly", make("r", "src/b.ts", "other", "High"), false},
      {"critical", make("r", "src/b.ts", "other", "critical"), true},
  };
  for (const Case& c : cases) {
    // true selects the staged gate, where critical and high block.
    const auto kept = filter_severity_and_suppressions({c.v}, cfg, true);
    EXPECT_EQ(kept.violations.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_TRUE(kept.notices.empty()) << c.name;
  }
}

TEST(Suppressions, FixedFingerprintMatchesAHandWrittenEntry) {
  // The entry is what a person would paste: the SHA-1 hex of the trimmed line.
  TempDir dir;
  dir.write("suppressions.json", std::string(R"({"entries": [{"id": "r", "file": "src/a.ts", "lineHash": ")") +
                                     kLineSha1 + "\"}]}");
  // Asserting this equality first shows whether a failure lies in the fingerprint or in the
  // filter.
  ASSERT_EQ(suppression_fingerprint("const x = 42;"), kLineSha1);
  EXPECT_TRUE(
      filter_severity_and_suppressions({make("r", "src/a.ts", "  const x = 42;")}, config_in(dir), true).violations.empty());
}

TEST(Suppressions, SeverityListPerModeAndOrderKept) {
  TempDir dir;  // no suppressions file: silent
  ProjectConfig cfg = config_in(dir);
  const std::vector<Violation> input = {make("a", "f", "1", "high"), make("b", "f", "2", "critical"),
                                        make("c", "f", "3", "medium"), make("d", "f", "4", "critical"),
                                        make("e", "f", "5", "high")};
  const auto staged = filter_severity_and_suppressions(input, cfg, true);
  // Filtering keeps the input order and drops the medium finding; every entry reads :3 because
  // make defaults the line.
  EXPECT_EQ(rules_of(staged.violations), (std::vector<std::string>{"a@f:3", "b@f:3", "d@f:3", "e@f:3"}));
  const auto file_run = filter_severity_and_suppressions(input, cfg, false);
  EXPECT_EQ(rules_of(file_run.violations), (std::vector<std::string>{"b@f:3", "d@f:3"}));
  // With the staged list empty, no severity blocks, so every finding is dropped rather than kept.
  cfg.gate.staged.clear();
  const auto nothing_blocks = filter_severity_and_suppressions(input, cfg, true);
  EXPECT_TRUE(nothing_blocks.violations.empty());
  EXPECT_TRUE(staged.notices.empty() && file_run.notices.empty() && nothing_blocks.notices.empty());
}

TEST(Suppressions, MalformedFileSuppressesNothingAndSaysSoOnce) {
  TempDir dir;
  dir.write("suppressions.json", "[]");
  const ProjectConfig cfg = config_in(dir);
  const std::vector<Violation> input = {make("r", "src/a.ts", "const x = 42;"), make("s", "src/a.ts", "y")};
  const auto kept = filter_severity_and_suppressions(input, cfg, true);
  // The top-level array makes the file malformed, so every finding passes through unchanged,
  // including the one an entry might have matched.
  EXPECT_EQ(kept.violations, input);
  // A single notice is given for the whole call, with the load error in parentheses.
  EXPECT_EQ(kept.notices, std::vector<std::string>{
                              "suppressions.json malformed (\"entries\" is not an array) — treating as EMPTY"});
}

TEST(Suppressions, InvalidJsonNoticeCarriesReaderPosition) {
  TempDir dir;
  dir.write("suppressions.json", "{\n  \"entries\": [,]\n}");
  const auto kept = filter_severity_and_suppressions({make("r", "f", "x")}, config_in(dir), true);
  EXPECT_EQ(kept.violations.size(), 1u);
  ASSERT_EQ(kept.notices.size(), 1u);
  const std::string& text = kept.notices[0];
  // rfind from position 0 acts as a starts-with check.
  EXPECT_EQ(text.rfind("suppressions.json malformed (", 0), 0u) << text;
  EXPECT_NE(text.find("line 2"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(") — treating as EMPTY")) << text;
}

}  // namespace
