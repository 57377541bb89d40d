/*
 * Tests resolve_packs, which turns a RawConfig into a ResolvedPacks: the ordered rule patterns,
 * per-rule ux AST severities, and the AST rule and fixture directories under the engine root and
 * the config directory. The config supplies baseline and stack pack names, project rule files, ux
 * settings and directory options. It also tests validate_pattern, which checks a single rule. Raw,
 * rule() and rule_json() build the inputs. Failures are compared as exact strings, including JSON
 * positions from the strict reader and the regex engine's own message, and successes pin the order
 * in which built-in packs, project packs and ux sub-modules contribute rules.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/raw_config.hpp"
#include "enumerate/file_set.hpp"
#include "regex_engine/glob.hpp"
#include "regex_engine/pattern.hpp"
#include "rules/builtin.hpp"
#include "rules/packs.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace fs = std::filesystem;
using murkwall::config::RawConfig;
using murkwall::rules::UxSetting;
using murkwall::rules::Pattern;
using murkwall::rules::ResolvedPacks;
using murkwall::rules::resolve_packs;
using murkwall::rules::validate_pattern;
using murkwall::testing::TempDir;

namespace {

/// Builds a RawConfig key by key.
struct Raw {
  RawConfig raw;
  Raw& baseline(std::vector<std::string> names) { raw.baseline = std::move(names); return *this; }
  Raw& stack(std::vector<std::string> names) { raw.stack = std::move(names); return *this; }
  Raw& rules(std::vector<std::string> files) { raw.rules = std::move(files); return *this; }
  Raw& ux(std::map<std::string, UxSetting> table) { raw.ux = std::move(table); return *this; }
  // Lets a chained Raw() expression be passed directly wherever a RawConfig is expected, as in
  // resolve_packs(Raw().ux(...), ...).
  operator RawConfig() const { return raw; }  // NOLINT: implicit by design
};

// Omitted fields stay empty strings, so a validation case can leave exactly the later fields
// missing.
Pattern rule(std::string id, std::string severity = "", std::string pattern = "", std::string resolution = "",
             std::string flags = "") {
  Pattern p;
  p.id = std::move(id);
  p.severity = std::move(severity);
  p.pattern = std::move(pattern);
  p.resolution = std::move(resolution);
  p.flags = std::move(flags);
  return p;
}

// A UxSetting holds a kind, a flag and a text. Each helper fills only the member that matches its
// kind.
UxSetting ux_bool(bool flag) { return UxSetting{UxSetting::Kind::Boolean, flag, {}}; }
UxSetting ux_text(std::string text) { return UxSetting{UxSetting::Kind::String, false, std::move(text)}; }
// Stands for a ux value that is neither a boolean nor a string, such as the number in the
// "feedback as a number" case.
UxSetting ux_other() { return UxSetting{UxSetting::Kind::Other, false, {}}; }

std::vector<std::string> ids_of(const std::vector<Pattern>& patterns) {
  std::vector<std::string> ids;
  for (const Pattern& p : patterns) ids.push_back(p.id);
  return ids;
}

const Pattern* find_rule(const std::vector<Pattern>& patterns, std::string_view id) {
  for (const Pattern& p : patterns) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

/// One valid rule as JSON, with `extra` members appended inside the object.
std::string rule_json(std::string_view id, std::string_view pattern = "abc", std::string_view extra = "") {
  // In fmt, {{ and }} are literal braces, and the last {} puts extra inside the object before its
  // closing brace. id and pattern are inserted unescaped, so callers pass text that is already
  // JSON-escaped.
  return fmt::format(R"({{"id": "{}", "severity": "high", "pattern": "{}", "resolution": "fix it"{}}})", id, pattern,
                     extra);
}

// Compiles without flags to get the regex engine's own error text, so expectations do not
// hard-code it.
std::string engine_message(std::string_view pattern) {
  auto compiled = murkwall::regex_engine::compile_rule_pattern(pattern, "");
  EXPECT_FALSE(compiled.ok());
  return compiled ? std::string() : compiled.error();
}

// Engine root that the expected AST rule and fixture directories are built from.
const fs::path kEngine = "/opt/engine";

}  // namespace

TEST(PackResolution, FailuresCarryTheirExactMessages) {
  TempDir tmp;
  const fs::path cfg = tmp.path() / "cfg";
  tmp.write("cfg/bad-regex.json", "{\"mine\": [" + rule_json("r1", "(") + "]}");
  tmp.write("cfg/no-severity.json",
            "{\r\n  \"mine\": [\r\n    {\"id\": \"r1\", \"pattern\": \"a\", \"resolution\": \"b\"}\r\n  ]\r\n}\r\n");
  // The second "id" opens at byte 23 of the single line.
  tmp.write("cfg/twice.json", "{\"mine\": [{\"id\": \"a\", \"id\": \"b\"}]}");
  tmp.write("cfg/empty-id.json", "{\"mine\": [" + rule_json("") + "]}");
  tmp.write("cfg/not-utf8.json", "{\"mine\": [\xFF]}");
  // The integer 7 sits at column 18, right after "id": .
  tmp.write("cfg/wrong-type.json", "{\"mine\": [{\"id\": 7}]}");
  const std::string dir = murkwall::util::path_text(cfg);

  struct Case {
    const char* name;
    RawConfig raw;
    std::string expected;
  };
  std::vector<Case> cases;
  // Only the first unknown name is reported, and it is followed by the known pack names in
  // alphabetical order.
  cases.push_back({"unknown baseline pack", Raw().baseline({"no-stubs", "nope"}),
                   "murkwall: unknown baseline pack \"nope\" (known: as-any, env-safety, eval-ban, kv-ban, "
                   "live-secrets, markers, no-narration-comments, no-stubs, pii-logs, raw-hex, sql-safety, "
                   "test-integrity, ts-suppress, weak-hash)"});
  cases.push_back({"unknown stack pack", Raw().stack({"aws"}),
                   "murkwall: unknown stack pack \"aws\" (known: cloudflare, debug)"});
  // Keys are checked against the known sub-modules even when their value switches the module off.
  cases.push_back({"unknown ux key although switched off", Raw().ux({{"motion", ux_bool(false)}}),
                   "murkwall: unknown ux sub-module \"motion\" (known: a11y, advisory, cls, feedback, taste)"});
  // A string ux value is used as the severity of the module's rules, so an empty one fails rule
  // validation, tagged with its ux:a11y origin.
  cases.push_back({"empty ux severity", Raw().ux({{"a11y", ux_text("")}}),
                   "murkwall: rule missing \"severity\" (id=ux-positive-tabindex) (from ux:a11y)"});
  // Errors found after a project rule is read carry the pack name and file path as their origin.
  cases.push_back({"project bad regex", Raw().rules({"bad-regex.json"}),
                   fmt::format("murkwall: bad regex: {} (from project:mine in {}/bad-regex.json)", engine_message("("),
                               dir)});
  cases.push_back({"project rule without severity", Raw().rules({"no-severity.json"}),
                   fmt::format("murkwall: invalid project rule pack \"{}/no-severity.json\": missing field "
                               "\"severity\" at line 3, column 5",
                               dir)});
  cases.push_back({"project key given twice", Raw().rules({"twice.json"}),
                   fmt::format("murkwall: invalid project rule pack \"{}/twice.json\": duplicate key \"id\" at line "
                               "1, column 23",
                               dir)});
  cases.push_back({"project rule with wrong type", Raw().rules({"wrong-type.json"}),
                   fmt::format("murkwall: invalid project rule pack \"{}/wrong-type.json\": invalid type for field "
                               "\"id\": expected a string, found an integer at line 1, column 18",
                               dir)});
  // An empty id passes the JSON reader and is caught by rule validation, so the id is shown as
  // "?".
  cases.push_back({"project rule with empty id", Raw().rules({"empty-id.json"}),
                   fmt::format("murkwall: rule missing \"id\" (id=?) (from project:mine in {}/empty-id.json)", dir)});
  // The path is taken relative to the config directory with its "." segments removed, and the
  // system's error text follows it.
  cases.push_back({"project file missing", Raw().rules({"./sub/./gone.json"}),
                   fmt::format("murkwall: cannot read project rule pack \"{}/sub/gone.json\": No such file or directory",
                               dir)});
  // "." resolves to the config directory itself, shown without a trailing separator.
  cases.push_back({"project file is a directory", Raw().rules({"."}),
                   fmt::format("murkwall: cannot read project rule pack \"{}\": Is a directory", dir)});
  // Invalid UTF-8 is refused while the file is read, as a read error, before any JSON parsing.
  cases.push_back({"project file not UTF-8", Raw().rules({"not-utf8.json"}),
                   fmt::format("murkwall: cannot read project rule pack \"{}/not-utf8.json\": stream did not contain "
                               "valid UTF-8",
                               dir)});
  // The first failing step wins: an unknown baseline pack is reported before a bad project file.
  cases.push_back({"first error wins",
                   Raw().baseline({"nope"}).rules({"x"}),
                   "murkwall: unknown baseline pack \"nope\" (known: as-any, env-safety, eval-ban, kv-ban, "
                   "live-secrets, markers, no-narration-comments, no-stubs, pii-logs, raw-hex, sql-safety, "
                   "test-integrity, ts-suppress, weak-hash)"});

  // Every case resolves against the same config directory, and only the error text is compared.
  for (const Case& c : cases) {
    auto resolved = resolve_packs(c.raw, cfg, kEngine);
    ASSERT_FALSE(resolved.ok()) << c.name;
    EXPECT_EQ(resolved.error(), c.expected) << c.name;
  }
}

TEST(PackResolution, UxValuesSwitchSubModules) {
  struct Case {
    const char* name;
    std::map<std::string, UxSetting> ux;
    std::vector<std::pair<std::string, std::string>> rules;  // id, severity
    std::map<std::string, std::string> ast;
    bool ux_ast_dir;
  };
  const std::vector<std::pair<std::string, std::string>> taste_medium = {
      {"ux-emoji-in-ui", "medium"},       {"ux-trusted-by-cliche", "medium"}, {"ux-lorem-ipsum", "medium"},
      {"ux-robotic-microcopy", "medium"}, {"ux-heavy-drop-shadow", "medium"}, {"ux-linear-easing", "medium"},
      {"ux-long-motion", "medium"}};
  const std::map<std::string, std::string> a11y_high = {{"ux-anchor-no-href", "high"},
                                                        {"ux-button-no-type", "high"},
                                                        {"ux-div-onclick", "high"},
                                                        {"ux-img-no-alt", "high"}};
  // "advisory" and "report" both turn the chosen rules to medium, other strings set the severity
  // directly, and true uses the rules' own high. false and a non-string, non-boolean value add
  // nothing. A sub-module may contribute regex rules, AST severities or both. std::map orders
  // "a11y" before "advisory", so in the last case a11y's rule comes first.
  const std::vector<Case> cases = {
      {"taste as advisory", {{"taste", ux_text("advisory")}}, taste_medium, {}, false},
      {"taste as report", {{"taste", ux_text("report")}}, taste_medium, {}, false},
      {"a11y on", {{"a11y", ux_bool(true)}}, {{"ux-positive-tabindex", "high"}}, a11y_high, true},
      {"a11y off", {{"a11y", ux_bool(false)}}, {}, {}, false},
      {"feedback as a number", {{"feedback", ux_other()}}, {}, {}, false},
      {"feedback critical", {{"feedback", ux_text("critical")}}, {}, {{"ux-async-onclick-no-disable", "critical"}}, true},
      {"cls with own word",
       {{"cls", ux_text("low")}},
       {{"img-missing-loading", "low"}},
       {{"ux-img-no-dimensions", "low"}, {"ux-media-no-dimensions", "low"}},
       true},
      {"advisory on, visited after a11y",
       {{"advisory", ux_bool(true)}, {"a11y", ux_text("report")}},
       {{"ux-positive-tabindex", "medium"}, {"ux-list-index-key", "medium"}, {"ux-url-state-not-synced", "medium"}},
       {{"ux-anchor-no-href", "medium"},
        {"ux-button-no-type", "medium"},
        {"ux-div-onclick", "medium"},
        {"ux-img-no-alt", "medium"},
        {"ux-modal-no-close", "medium"}},
       true},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_packs(Raw().ux(c.ux), "/cfg", kEngine);
    ASSERT_TRUE(resolved.ok()) << c.name << ": " << resolved.error();
    std::vector<std::pair<std::string, std::string>> got;
    for (const Pattern& p : resolved->patterns) got.emplace_back(p.id, p.severity);
    EXPECT_EQ(got, c.rules) << c.name;
    EXPECT_EQ(resolved->ux_ast_severity, c.ast) << c.name;
    // The ux AST directory follows the baseline one; in these cases it appears exactly when some
    // ux AST severity is set.
    std::vector<fs::path> dirs{kEngine / "rules/baseline/ast"};
    if (c.ux_ast_dir) dirs.push_back(kEngine / "rules/ux/ast");
    EXPECT_EQ(resolved->ast_rule_dirs, dirs) << c.name;
  }
}

// A project rule whose id matches a built-in rule takes that rule's slot in the order instead of
// being appended.
TEST(PackResolution, ProjectRuleReplacesBuiltinInItsPlace) {
  TempDir tmp;
  tmp.write("override.json", "{\"mine\": [" + rule_json("as-any-cast", "as unknown") + "]}");
  const RawConfig raw = Raw().baseline({"no-stubs", "as-any", "markers"}).rules({"override.json"});
  auto resolved = resolve_packs(raw, tmp.path(), kEngine);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_EQ(ids_of(resolved->patterns),
            (std::vector<std::string>{"no-stubs-placeholder", "as-any-cast", "todo-fixme-hack-marker"}));
  const Pattern& replaced = resolved->patterns[1];
  EXPECT_EQ(replaced.pattern, "as unknown");
  EXPECT_EQ(replaced.resolution, "fix it");
  // Fields the project rule leaves out stay empty rather than falling back to the built-in values.
  EXPECT_EQ(replaced.title, "");     // the whole record is replaced, not merged
  EXPECT_EQ(replaced.category, "");
}

// Rules are collected from baseline, stack, project and ux sources in that order, and a repeated
// id keeps the first slot while taking the latest record.
TEST(PackResolution, CollectsInOrderAndFoldsRepeatedIds) {
  TempDir tmp;
  // Packs of a project file are visited in name order, whatever their order in the file.
  tmp.write("cfg/packs/team.json",
            "{\"zeta\": [" + rule_json("z-rule") + "],\n \"alpha\": [" + rule_json("a-rule") + ", " +
                rule_json("console-log-debug", "console\\\\.trace") + ", " + rule_json("a-rule", "second") + "]}");
  const RawConfig raw = Raw()
                            .baseline({"no-stubs", "raw-hex", "no-stubs"})
                            .stack({"debug"})
                            .rules({"./packs/team.json"})
                            .ux({{"advisory", ux_bool(true)}});
  auto resolved = resolve_packs(raw, tmp.path() / "cfg", kEngine);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  // The repeated no-stubs adds nothing, raw-hex brings three rules and debug brings
  // console-log-debug. The alpha pack replaces console-log-debug in place, adds a-rule, then
  // replaces that a-rule with its second copy; zeta adds z-rule; the advisory ux module comes
  // last.
  EXPECT_EQ(ids_of(resolved->patterns),
            (std::vector<std::string>{"no-stubs-placeholder", "raw-hex-color", "raw-px-spacing", "raw-rgb-color",
                                      "console-log-debug", "a-rule", "z-rule", "ux-list-index-key",
                                      "ux-url-state-not-synced"}));
  // The C++ literal "console\\\\.trace" is written into JSON as console\\.trace, which decodes to
  // console\.trace.
  EXPECT_EQ(find_rule(resolved->patterns, "console-log-debug")->pattern, "console\\.trace");
  EXPECT_EQ(find_rule(resolved->patterns, "a-rule")->pattern, "second");
}

TEST(PackResolution, ProjectRuleFieldsAreRead) {
  TempDir tmp;
  // The unknown "extra" member is accepted and ignored.
  tmp.write("full.json", R"({"p": [{"id": "full", "title": "T", "severity": "s", "pattern": "x", "resolution": "r",
    "description": "d", "category": "c", "flags": "gi", "canary": "x", "negativeCanary": ["y"],
    "includeGlobs": ["src/**"], "excludeGlobs": [], "minFiles": 3, "scanTestFiles": true, "extra": {"ignored": 1}},
    {"id": "bare", "severity": "s", "pattern": "x", "resolution": "r"}]})");
  auto resolved = resolve_packs(Raw().rules({"full.json"}), tmp.path(), kEngine);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  ASSERT_EQ(resolved->patterns.size(), 2u);
  const Pattern& full = resolved->patterns[0];
  EXPECT_EQ(full.title, "T");
  EXPECT_EQ(full.description, "d");
  EXPECT_EQ(full.category, "c");
  EXPECT_EQ(full.flags, "gi");
  EXPECT_EQ(full.canary, std::optional<std::string>("x"));
  EXPECT_EQ(full.negative_canary, std::vector<std::string>{"y"});
  EXPECT_EQ(full.include_globs, std::optional(std::vector<std::string>{"src/**"}));
  // An empty glob array is kept as a present but empty list, distinct from an absent member.
  EXPECT_EQ(full.exclude_globs, std::optional(std::vector<std::string>{}));
  EXPECT_EQ(full.min_files, 3u);
  EXPECT_TRUE(full.scan_test_files);
  const Pattern& bare = resolved->patterns[1];
  EXPECT_EQ(bare.canary, std::nullopt);
  EXPECT_EQ(bare.include_globs, std::nullopt);
  EXPECT_EQ(bare.exclude_globs, std::nullopt);
  // An absent minFiles reads as 1 and an absent scanTestFiles as false.
  EXPECT_EQ(bare.min_files, 1u);
  EXPECT_FALSE(bare.scan_test_files);
}

// Relative paths are taken from the config directory with "." segments removed, while absolute
// paths are kept as written. A project AST directory is listed only if it exists as a directory,
// but a fixture directory is listed either way; only cfg/ast is created here.
TEST(PackResolution, RuleAndFixtureDirectories) {
  TempDir tmp;
  const fs::path cfg = tmp.path() / "cfg";
  fs::create_directories(cfg / "ast");
  tmp.write("cfg/plain-file", "x");
  struct Case {
    std::optional<std::string> ast_rules;
    std::optional<std::string> fixtures;
    std::vector<fs::path> ast_dirs;
    std::vector<fs::path> fixture_dirs;
  };
  const fs::path base_ast = kEngine / "rules/baseline/ast";
  const fs::path base_fixtures = kEngine / "rules/baseline/fixtures";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {base_ast}, {base_fixtures}},
      {"./ast", "./fx/./cases", {base_ast, cfg / "ast"}, {base_fixtures, cfg / "fx/cases"}},
      {"missing-dir", "/abs/fx", {base_ast}, {base_fixtures, "/abs/fx"}},
      {"plain-file", std::nullopt, {base_ast}, {base_fixtures}},
      {(cfg / "ast").string(), std::nullopt, {base_ast, cfg / "ast"}, {base_fixtures}},
  };
  for (const Case& c : cases) {
    RawConfig raw;
    raw.ast_rules = c.ast_rules;
    raw.fixtures = c.fixtures;
    auto resolved = resolve_packs(raw, cfg, kEngine);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved->ast_rule_dirs, c.ast_dirs) << c.ast_rules.value_or("-");
    EXPECT_EQ(resolved->fixture_dirs, c.fixture_dirs) << c.fixtures.value_or("-");
    EXPECT_TRUE(resolved->patterns.empty());
  }
}

// Fields are checked in order (id, severity, pattern, resolution) before compilation, and only the
// first problem is reported. Unlike resolve_packs errors, these messages carry no origin.
TEST(ValidatePattern, ReportsTheFirstProblem) {
  struct Case {
    Pattern pattern;
    std::string expected;  // empty: valid
  };
  // The last case shows that severity is not checked against a fixed set of words: "x" is
  // accepted.
  const std::vector<Case> cases = {
      {rule(""), "murkwall: rule missing \"id\" (id=?)"},
      {rule("", "high", "a", "x"), "murkwall: rule missing \"id\" (id=?)"},
      {rule("r"), "murkwall: rule missing \"severity\" (id=r)"},
      {rule("r", "", "a", "x"), "murkwall: rule missing \"severity\" (id=r)"},
      {rule("r", "high"), "murkwall: rule missing \"pattern\" (id=r)"},
      {rule("r", "high", "a"), "murkwall: rule missing \"resolution\" (id=r)"},
      {rule("r", "high", "(", "x"), "murkwall: bad regex: " + engine_message("(")},
      // The flags take part in compilation; unknown letters are ignored.
      {rule("r", "high", "\\u{1F680}", "x", "uzg"), ""},
      {rule("r", "x", "a", "x"), ""},
  };
  // An empty expected message means the pattern must be accepted.
  for (const Case& c : cases) {
    auto status = validate_pattern(c.pattern);
    if (c.expected.empty()) {
      EXPECT_TRUE(status.ok()) << status.error();
    } else {
      ASSERT_FALSE(status.ok()) << c.expected;
      EXPECT_EQ(status.error(), c.expected);
    }
  }
}
