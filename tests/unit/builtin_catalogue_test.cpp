/*
 * Checks the rule catalogue compiled into the program. The prebuilt tables must equal what parsing
 * the embedded texts gives, and the stored literal analysis must agree with the live one. Every
 * pack, rule and UX module must also appear in a fixed order with fixed fields. find_builtin,
 * compiled, rule_matches and rule_scans look up one rule by id across the baseline packs, the
 * stack packs and the UX modules, compile it, and ask whether it matches a line or looks at a
 * path. expect_rules and the describe overloads flatten rules into strings, so whole lists compare
 * in one EXPECT_EQ and a failure shows every difference at once.
 */
#include <gtest/gtest.h>

#include "config/raw_config.hpp"
#include "enumerate/file_set.hpp"
#include "regex_engine/glob.hpp"
#include "regex_engine/pattern.hpp"
#include "rules/builtin.hpp"
#include "rules/packs.hpp"
#include "scan/required_literals.hpp"

using murkwall::regex_engine::compile_rule_pattern;
using murkwall::regex_engine::glob_matches_any;
using murkwall::regex_engine::RegexPtr;
using murkwall::rules::PackDocument;
using murkwall::rules::Pattern;
using murkwall::rules::UxDocument;

namespace {

// One row of an expected listing. expect_rules joins these five fields with spaces exactly as it
// joins a real rule, so empty flags leave a trailing space on both sides and still compare equal.
struct Expected {
  const char* pack;
  const char* id;
  const char* severity;
  const char* category;
  const char* flags;
};

// Searches the baseline packs, then the stack packs, then the regex rules of the UX modules, and
// returns the first rule whose id matches. The documents are function statics, so the returned
// pointer stays valid for the rest of the run. An unknown id records a non-fatal failure and
// returns nullptr, which callers must check before use.
const Pattern* find_builtin(std::string_view id) {
  // Static locals are built on the first call only; later lookups reuse these copies instead of
  // rebuilding the catalogue.
  static const PackDocument baseline = murkwall::rules::builtin_baseline_packs();
  static const PackDocument stack = murkwall::rules::builtin_stack_packs();
  static const UxDocument ux = murkwall::rules::builtin_ux_modules();
  for (const PackDocument* doc : {&baseline, &stack}) {
    for (const auto& [name, rules] : *doc) {
      for (const Pattern& p : rules) {
        if (p.id == id) return &p;
      }
    }
  }
  for (const auto& [name, module] : ux) {
    for (const Pattern& p : module.regex) {
      if (p.id == id) return &p;
    }
  }
  ADD_FAILURE() << "no built-in rule " << id;
  return nullptr;
}

// Compiles a rule with its own flags. A failed compile is reported with the rule id and the
// engine's error text and yields nullptr, so callers skip the match instead of dereferencing
// nothing.
RegexPtr compiled(const Pattern& p) {
  auto regex = compile_rule_pattern(p.pattern, p.flags);
  EXPECT_TRUE(regex.ok()) << p.id << ": " << (regex ? "" : regex.error());
  return regex ? *regex : nullptr;
}

// Returns false when the id is unknown or the pattern fails to compile. A missing rule therefore
// fails a positive case but passes a negative one; the cause is still recorded by find_builtin or
// compiled.
bool rule_matches(std::string_view id, std::string_view line) {
  const Pattern* p = find_builtin(id);
  if (!p) return false;
  const RegexPtr regex = compiled(*p);
  return regex && regex->is_match(line);
}

/// Whether a rule looks at `path` at all: its globs, and the test-file skip of rules that do not
/// ask to scan test files.
bool rule_scans(std::string_view id, std::string_view path) {
  const Pattern* p = find_builtin(id);
  if (!p) return false;
  // The test-file skip comes first, so a test file is rejected even when the include globs would
  // take it. WhichFilesRulesLookAt relies on this for .test.ts paths.
  if (!p->scan_test_files && murkwall::enumerate::is_test_file(path)) return false;
  // An absent or empty include list places no limit; a non-empty one must match the path.
  if (p->include_globs && !p->include_globs->empty() && !glob_matches_any(path, *p->include_globs)) return false;
  // Exclusions are checked last and win: a path taken by the includes is still dropped if any
  // exclude glob matches it.
  return !(p->exclude_globs && glob_matches_any(path, *p->exclude_globs));
}

// Flattens each (pack name, rules) pair into "pack id severity category flags" lines in iteration
// order and compares the whole list. A missing, extra or reordered rule fails this one comparison,
// and the diff shows where.
void expect_rules(const std::vector<std::pair<std::string, const std::vector<Pattern>*>>& packs,
                  const std::vector<Expected>& expected) {
  std::vector<std::string> got, want;
  for (const auto& [name, rules] : packs) {
    for (const Pattern& p : *rules) {
      got.push_back(name + " " + p.id + " " + p.severity + " " + p.category + " " + p.flags);
    }
  }
  for (const Expected& e : expected) {
    want.push_back(std::string(e.pack) + " " + e.id + " " + e.severity + " " + e.category + " " + e.flags);
  }
  EXPECT_EQ(got, want);
}

/// Every field of a rule, for comparing whole records.
std::string describe(const Pattern& p) {
  // Fields are joined with | and optional values are marked. A canary shows as + followed by its
  // text, or as - when absent, so an empty canary and a missing one stay distinct.
  std::string out = p.id + "|" + p.title + "|" + p.severity + "|" + p.pattern + "|" + p.resolution + "|" +
                    p.description + "|" + p.category + "|" + p.flags + "|" + (p.canary ? "+" + *p.canary : "-") + "|" +
                    std::to_string(p.min_files) + "|" + (p.scan_test_files ? "tests" : "no-tests");
  // Writes the list name, appends " absent" when the optional is empty, then each item after a
  // colon. An engaged but empty list therefore prints just the name, unlike an absent one.
  const auto list = [&](const char* name, const std::optional<std::vector<std::string>>& items) {
    out += std::string("|") + name + (items ? "" : " absent");
    for (const std::string& item : items.value_or(std::vector<std::string>{})) out += ":" + item;
  };
  list("negative", p.negative_canary);
  list("include", p.include_globs);
  list("exclude", p.exclude_globs);
  return out;
}

// One line per rule, prefixed by its pack name, in the document's iteration order.
std::vector<std::string> describe(const PackDocument& doc) {
  std::vector<std::string> out;
  for (const auto& [name, rules] : doc) {
    for (const Pattern& p : rules) out.push_back(name + " " + describe(p));
  }
  return out;
}

// Each module gives a header line of name, default severity and AST rule ids, then one line per
// regex rule. A module with no regex rules still contributes its header.
std::vector<std::string> describe(const UxDocument& doc) {
  std::vector<std::string> out;
  for (const auto& [name, module] : doc) {
    std::string head = name + " " + module.default_severity;
    for (const std::string& id : module.ast_ids) head += " " + id;
    out.push_back(head);
    for (const Pattern& p : module.regex) out.push_back(name + " " + describe(p));
  }
  return out;
}

}  // namespace

// The tables made when the program was built hold exactly what reading the texts gives.
TEST(BuiltinCatalogue, TablesHoldWhatTheTextsRead) {
  // The raw embedded texts are parsed at test time. All three parses must succeed before the
  // prebuilt tables are compared with them field by field through describe.
  auto baseline = murkwall::rules::parse_pack_document(murkwall::rules::builtin_baseline_text());
  auto stack = murkwall::rules::parse_pack_document(murkwall::rules::builtin_stack_text());
  auto ux = murkwall::rules::parse_ux_document(murkwall::rules::builtin_ux_text());
  // Stops the test here, since dereferencing a failed parse result below would be meaningless.
  ASSERT_TRUE(baseline.ok() && stack.ok() && ux.ok());
  EXPECT_EQ(describe(murkwall::rules::builtin_baseline_packs()), describe(*baseline));
  EXPECT_EQ(describe(murkwall::rules::builtin_stack_packs()), describe(*stack));
  EXPECT_EQ(describe(murkwall::rules::builtin_ux_modules()), describe(*ux));
}

// The literal analysis made when the program was built answers as the analysis does now, for
// every built-in pattern, and answers nothing for a pattern outside the catalogue.
TEST(BuiltinCatalogue, BuiltInLiteralAnalysisMatchesTheAnalysis) {
  // Gathers every regex rule from all three documents into one flat list.
  std::vector<Pattern> all;
  for (const auto& [name, rules] : murkwall::rules::builtin_baseline_packs()) all.insert(all.end(), rules.begin(), rules.end());
  for (const auto& [name, rules] : murkwall::rules::builtin_stack_packs()) all.insert(all.end(), rules.begin(), rules.end());
  for (const auto& [name, module] : murkwall::rules::builtin_ux_modules()) {
    all.insert(all.end(), module.regex.begin(), module.regex.end());
  }
  for (const Pattern& p : all) {
    // The analysis is keyed on the translated engine text, not on the rule's source pattern, so
    // the lookup uses the same translation.
    const std::string text = murkwall::regex_engine::translate_rule_pattern(p.pattern, p.flags);
    // Caselessness comes only from an i in the flags.
    const bool caseless = p.flags.find('i') != std::string::npos;
    const auto known = murkwall::scan::builtin_required_literals(text, caseless);
    ASSERT_TRUE(known.has_value()) << p.id;
    // Recomputes the analysis now. Kind, caseless and the literal list must all equal the stored
    // answer.
    const auto fresh = murkwall::scan::required_literals(text, caseless);
    EXPECT_EQ(known->kind, fresh.kind) << p.id;
    EXPECT_EQ(known->caseless, fresh.caseless) << p.id;
    EXPECT_EQ(known->literals, fresh.literals) << p.id;
    // The stored table is keyed by the case setting as well as the text, so the same pattern with
    // the opposite setting must find no entry.
    EXPECT_FALSE(murkwall::scan::builtin_required_literals(text, !caseless).has_value()) << p.id;
  }
  // Text outside the catalogue yields nullopt rather than falling back to a fresh analysis.
  EXPECT_FALSE(murkwall::scan::builtin_required_literals("not a built-in pattern", false).has_value());
}

// Each text must contain at least one CRLF and no bare LF. Every \n is checked for a preceding \r,
// and the i > 0 guard covers a text that starts with \n.
TEST(BuiltinCatalogue, TextsAreCrlfJsonThatParses) {
  const std::pair<const char*, std::string_view> texts[] = {
      {"baseline", murkwall::rules::builtin_baseline_text()},
      {"stack", murkwall::rules::builtin_stack_text()},
      {"ux", murkwall::rules::builtin_ux_text()},
  };
  for (const auto& [name, text] : texts) {
    EXPECT_NE(text.find("\r\n"), std::string_view::npos) << name;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << name << " has a bare LF at " << i;
      }
    }
  }
  // Each text must then parse under the reader for its own kind: the first two as pack documents,
  // the third as a UX document.
  EXPECT_TRUE(murkwall::rules::parse_pack_document(texts[0].second).ok());
  EXPECT_TRUE(murkwall::rules::parse_pack_document(texts[1].second).ok());
  EXPECT_TRUE(murkwall::rules::parse_ux_document(texts[2].second).ok());
}

TEST(BuiltinCatalogue, BaselinePacksInOrder) {
  const PackDocument doc = murkwall::rules::builtin_baseline_packs();
  std::vector<std::pair<std::string, const std::vector<Pattern>*>> packs;
  for (const auto& [name, rules] : doc) packs.emplace_back(name, &rules);
  // Rows follow pack-name order and then each pack's own rule order. raw-hex is the only pack with
  // three rules, so 14 packs give 16 rows.
  expect_rules(packs, {
                          {"as-any", "as-any-cast", "high", "convention", ""},
                          {"env-safety", "process-env-home-fallback", "high", "security", ""},
                          {"eval-ban", "eval-dynamic-code", "critical", "security", ""},
                          {"kv-ban", "kv-binding-usage", "critical", "boundary", ""},
                          {"live-secrets", "live-secret-literal", "critical", "security", ""},
                          {"markers", "todo-fixme-hack-marker", "medium", "convention", "i"},
                          {"no-narration-comments", "narrated-comment", "medium", "convention", "i"},
                          {"no-stubs", "no-stubs-placeholder", "critical", "convention", "i"},
                          {"pii-logs", "pii-in-logs", "high", "security", ""},
                          {"raw-hex", "raw-hex-color", "high", "convention", ""},
                          {"raw-hex", "raw-px-spacing", "high", "convention", ""},
                          {"raw-hex", "raw-rgb-color", "high", "convention", ""},
                          {"sql-safety", "sql-for-update-aggregate", "critical", "convention", "i"},
                          {"test-integrity", "disabled-focused-test", "high", "test-integrity", ""},
                          {"ts-suppress", "ts-suppress-added", "high", "convention", ""},
                          {"weak-hash", "weak-hash-algorithm", "high", "security", ""},
                      });
  EXPECT_EQ(doc.size(), 14u);
  // The separate name list must start with the same pack as the document.
  EXPECT_EQ(murkwall::rules::builtin_baseline_pack_names().front(), "as-any");
}

TEST(BuiltinCatalogue, StackPacksInOrder) {
  const PackDocument doc = murkwall::rules::builtin_stack_packs();
  std::vector<std::pair<std::string, const std::vector<Pattern>*>> packs;
  for (const auto& [name, rules] : doc) packs.emplace_back(name, &rules);
  // The cloudflare rules are listed in catalogue order, which is not alphabetical, so this also
  // pins the rule order within a pack.
  expect_rules(packs, {
                          {"cloudflare", "cf-env-spread-secrets", "critical", "security", ""},
                          {"cloudflare", "waituntil-bare-method-ref", "high", "security", ""},
                          {"cloudflare", "process-env-access", "critical", "security", ""},
                          {"cloudflare", "cf-getCloudflareContext-banned", "high", "boundary", ""},
                          {"cloudflare", "hono-env-direct-access", "high", "convention", ""},
                          {"debug", "console-log-debug", "medium", "convention", ""},
                      });
  EXPECT_EQ(murkwall::rules::builtin_stack_pack_names(), (std::vector<std::string>{"cloudflare", "debug"}));
}

TEST(BuiltinCatalogue, UxSubModulesInOrder) {
  const UxDocument doc = murkwall::rules::builtin_ux_modules();
  std::vector<std::pair<std::string, const std::vector<Pattern>*>> packs;
  for (const auto& [name, module] : doc) packs.emplace_back(name, &module.regex);
  // Only modules with regex rules produce rows here. feedback has AST rules only, so it is absent
  // from this list but present in the summary below.
  expect_rules(packs, {
                          {"a11y", "ux-positive-tabindex", "high", "convention", ""},
                          {"advisory", "ux-list-index-key", "medium", "convention", ""},
                          {"advisory", "ux-url-state-not-synced", "medium", "convention", ""},
                          {"cls", "img-missing-loading", "medium", "convention", ""},
                          {"taste", "ux-emoji-in-ui", "medium", "convention", "u"},
                          {"taste", "ux-trusted-by-cliche", "medium", "convention", "i"},
                          {"taste", "ux-lorem-ipsum", "medium", "convention", "i"},
                          {"taste", "ux-robotic-microcopy", "medium", "convention", ""},
                          {"taste", "ux-heavy-drop-shadow", "medium", "convention", ""},
                          {"taste", "ux-linear-easing", "medium", "convention", ""},
                          {"taste", "ux-long-motion", "medium", "convention", ""},
                      });
  // One line per module: name, default severity, a colon, then its AST rule ids. taste has none,
  // so its line ends at the colon. The ids total 4 + 1 + 2 + 1 = 8.
  std::vector<std::string> summary;
  for (const auto& [name, module] : doc) {
    std::string line = name + " " + module.default_severity + ":";
    for (const std::string& id : module.ast_ids) line += " " + id;
    summary.push_back(line);
  }
  EXPECT_EQ(summary, (std::vector<std::string>{
                         "a11y high: ux-div-onclick ux-anchor-no-href ux-img-no-alt ux-button-no-type",
                         "advisory medium: ux-modal-no-close",
                         "cls high: ux-img-no-dimensions ux-media-no-dimensions",
                         "feedback high: ux-async-onclick-no-disable",
                         "taste medium:",
                     }));
}

TEST(BuiltinCatalogue, EveryCanaryMatchesAndNoNegativeCanaryDoes) {
  std::vector<const Pattern*> all;
  const PackDocument baseline = murkwall::rules::builtin_baseline_packs();
  const PackDocument stack = murkwall::rules::builtin_stack_packs();
  const UxDocument ux = murkwall::rules::builtin_ux_modules();
  for (const PackDocument* doc : {&baseline, &stack}) {
    for (const auto& [name, rules] : *doc) {
      for (const Pattern& p : rules) all.push_back(&p);
    }
  }
  for (const auto& [name, module] : ux) {
    for (const Pattern& p : module.regex) all.push_back(&p);
  }
  // 16 baseline, 6 stack and 11 UX regex rules make 33. Asserting the count means an added rule
  // must also get its rows in the listings above.
  ASSERT_EQ(all.size(), 33u);
  for (const Pattern* p : all) {
    EXPECT_TRUE(murkwall::rules::validate_pattern(*p).ok()) << p->id;
    EXPECT_FALSE(p->title.empty() || p->description.empty() || p->category.empty()) << p->id;
    // Every built-in rule reports from a single file and skips test files.
    EXPECT_EQ(p->min_files, 1u) << p->id;
    EXPECT_FALSE(p->scan_test_files) << p->id;
    const RegexPtr regex = compiled(*p);
    // A compile failure has already been recorded by compiled, so the match checks are skipped for
    // that rule.
    if (!regex) continue;
    // Every rule that compiles must carry a positive canary. Negative canaries are optional, but
    // each one present must not match.
    ASSERT_TRUE(p->canary.has_value()) << p->id;
    EXPECT_TRUE(regex->is_match(*p->canary)) << p->id << " misses its canary: " << *p->canary;
    for (const std::string& negative : p->negative_canary) {
      EXPECT_FALSE(regex->is_match(negative)) << p->id << " matches its negative canary: " << negative;
    }
  }
}

TEST(BuiltinCatalogue, EverythingSelectedResolves) {
  murkwall::config::RawConfig raw;
  raw.baseline = murkwall::rules::builtin_baseline_pack_names();
  raw.stack = murkwall::rules::builtin_stack_pack_names();
  for (const std::string& name : murkwall::rules::builtin_ux_module_names()) {
    // Enables each UX module with a plain boolean true and no further settings.
    raw.ux[name] = murkwall::rules::UxSetting{murkwall::rules::UxSetting::Kind::Boolean, true, {}};
  }
  auto resolved = murkwall::rules::resolve_packs(raw, "/cfg", "/engine");
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  // Selecting every built-in pack and module must resolve all 33 regex rules and the 8 AST rule
  // severities counted in UxSubModulesInOrder.
  EXPECT_EQ(resolved->patterns.size(), 33u);
  EXPECT_EQ(resolved->ux_ast_severity.size(), 8u);
  // The first resolved rule is the first baseline rule and the last is the last taste rule, so
  // baseline rules come first and UX rules last.
  EXPECT_EQ(resolved->patterns.front().id, "as-any-cast");
  EXPECT_EQ(resolved->patterns.back().id, "ux-long-motion");
}

TEST(BuiltinCatalogue, TextsKeepTheirExactCharacters) {
  // The escapes in these expected strings pin non-ASCII characters, and the doubled backslashes
  // pin regex escapes. Any re-encoding of the embedded texts therefore fails here.
  EXPECT_EQ(find_builtin("ux-trusted-by-cliche")->title, "\"Trusted by\" logo-strip clich\u00e9");
  EXPECT_EQ(find_builtin("ux-emoji-in-ui")->pattern, "[\\u{1F300}-\\u{1FAFF}]|[\\u{2600}-\\u{26FF}]|[\\u{2700}-\\u{27BF}]");
  EXPECT_EQ(find_builtin("ux-emoji-in-ui")->canary, std::optional<std::string>("const label = \"\U0001F680 Launch\";"));
  EXPECT_EQ(find_builtin("ux-long-motion")->resolution,
            "Use duration-150\u2026duration-300; reserve long durations for decorative, non-blocking motion.");
  EXPECT_EQ(find_builtin("raw-px-spacing")->description,
            "Hardcoded multi-digit px value in a style declaration \u2014 bypasses the spacing scale (ANTI-MURK UX "
            "\u00a715). Matches CSS (margin: 24px) and JS object/inline styles (style={{ padding: '24px' }}).");
  EXPECT_EQ(find_builtin("process-env-home-fallback")->pattern, "process\\.env\\.HOME\\s*(?:\\|\\||\\?\\?)\\s*(['\"])");
  EXPECT_EQ(find_builtin("todo-fixme-hack-marker")->negative_canary.front(), "let lh = line_hash(\"  // TODO  \");");
  // include_globs is optional, and these two rules must have it set with exactly these sizes.
  EXPECT_EQ(find_builtin("console-log-debug")->include_globs->size(), 12u);
  EXPECT_EQ(find_builtin("todo-fixme-hack-marker")->include_globs->size(), 20u);
}

TEST(BuiltinCatalogue, LiveSecretAlternatives) {
  const struct {
    const char* line;
    bool hit;
  } cases[] = {
      {"const key = \"sk_live_aaaaaaaaaaaa\";", true},
      {"pk_live_0123ABCD", true},
      {"whsec_abcdEFGH1234", true},
      {"AIza012345678901234567890123456789_-", true},
      {"sk_live_short", false},          // fewer than 8 letters or digits
      {"sk_test_aaaaaaaaaaaa", false},   // test keys are not live
      {"AIza0123456789", false},         // too short for a Google key
  };
  // Each line goes through the whole pattern, so both the key prefixes and the minimum lengths
  // given in the case notes are exercised.
  for (const auto& c : cases) EXPECT_EQ(rule_matches("live-secret-literal", c.line), c.hit) << c.line;
}

TEST(BuiltinCatalogue, RuleBehaviourAtTheEdges) {
  // Multi-digit px values only, and not digits that follow "-".
  EXPECT_TRUE(rule_matches("raw-px-spacing", "margin: 24px"));
  EXPECT_TRUE(rule_matches("raw-px-spacing", "style={{ padding: '24px' }}"));
  // A single digit before px is below the multi-digit threshold.
  EXPECT_FALSE(rule_matches("raw-px-spacing", "gap: 8px;"));
  EXPECT_FALSE(rule_matches("raw-px-spacing", "src=\"/icon-24px.svg\""));
  // Case-insensitive markers.
  EXPECT_TRUE(rule_matches("todo-fixme-hack-marker", "// todo later"));
  // Narration anchors at the start of the line.
  EXPECT_TRUE(rule_matches("narrated-comment", "// changed from foo to bar"));
  EXPECT_FALSE(rule_matches("narrated-comment", "const x = 1; // changed from foo to bar"));
}

TEST(BuiltinCatalogue, WhichFilesRulesLookAt) {
  const struct {
    const char* id;
    const char* path;
    bool scanned;
  } cases[] = {
      // No scanTestFiles: ".test.ts(x)" files are never scanned, although the globs take them.
      {"hono-env-direct-access", "src/api.test.ts", false},
      {"hono-env-direct-access", "src/api.test.tsx", false},
      {"hono-env-direct-access", "src/api.spec.ts", true},
      {"hono-env-direct-access", "src/api.spec.tsx", true},
      {"hono-env-direct-access", "src/api.ts", false},
      {"disabled-focused-test", "src/a.test.ts", false},
      {"disabled-focused-test", "src/a.test.tsx", false},
      {"disabled-focused-test", "src/a.spec.ts", true},
      {"disabled-focused-test", "src/a.test.js", true},
      {"disabled-focused-test", "src/__tests__/a.ts", true},
      {"disabled-focused-test", "pkg/test/a.ts", true},
      {"disabled-focused-test", "pkg/tests/a.ts", true},
      {"disabled-focused-test", "src/a.ts", false},
      {"todo-fixme-hack-marker", "src/a.ts", true},
      {"todo-fixme-hack-marker", "src/a.json", false},
      {"todo-fixme-hack-marker", "src/fixtures/a.ts", false},
      {"eval-dynamic-code", "src/tests/a.ts", false},
      {"eval-dynamic-code", "src/a.ts", true},
      {"console-log-debug", "src/a.ts", true},
      {"console-log-debug", "tools/a.ts", false},
      {"raw-hex-color", "styles/tokens.css", false},
      {"raw-hex-color", "styles/main.css", true},
  };
  // Each case goes through rule_scans, so it checks the test-file skip and the glob lists together
  // and never the pattern itself.
  for (const auto& c : cases) EXPECT_EQ(rule_scans(c.id, c.path), c.scanned) << c.id << " on " << c.path;
}

// Reading only the selected packs gives exactly what the whole document holds for them, and the
// light scan finds every member the full parse finds.
TEST(BuiltinCatalogue, SelectedPacksMatchTheWholeDocument) {
  const PackDocument baseline = murkwall::rules::builtin_baseline_packs();
  const PackDocument stack = murkwall::rules::builtin_stack_packs();
  const UxDocument ux = murkwall::rules::builtin_ux_modules();
  // Keys in iteration order. The name lists must match them element for element, including their
  // order.
  const auto keys = [](const auto& map) {
    std::vector<std::string> names;
    for (const auto& entry : map) names.push_back(entry.first);
    return names;
  };
  EXPECT_EQ(murkwall::rules::builtin_baseline_pack_names(), keys(baseline));
  EXPECT_EQ(murkwall::rules::builtin_stack_pack_names(), keys(stack));
  EXPECT_EQ(murkwall::rules::builtin_ux_module_names(), keys(ux));

  for (const auto& [name, rules] : baseline) {
    // The selection names one pack twice plus an unknown name. The duplicate collapses and the
    // unknown name is dropped without error, leaving exactly one pack.
    const PackDocument one = murkwall::rules::builtin_baseline_packs({name, "no-such-pack", name});
    ASSERT_EQ(one.size(), 1u) << name;
    // The selected pack must hold the same rules in the same order, checked on id, pattern and
    // negative canaries.
    ASSERT_EQ(one.begin()->second.size(), rules.size()) << name;
    for (size_t i = 0; i < rules.size(); ++i) {
      EXPECT_EQ(one.begin()->second[i].id, rules[i].id);
      EXPECT_EQ(one.begin()->second[i].pattern, rules[i].pattern);
      EXPECT_EQ(one.begin()->second[i].negative_canary, rules[i].negative_canary);
    }
  }
  for (const auto& [name, module] : ux) {
    const UxDocument one = murkwall::rules::builtin_ux_modules({name});
    ASSERT_EQ(one.size(), 1u) << name;
    EXPECT_EQ(one.begin()->second.ast_ids, module.ast_ids);
    // For UX modules only the AST ids and the regex rule count are compared.
    EXPECT_EQ(one.begin()->second.regex.size(), module.regex.size());
  }
  // An empty selection gives an empty document, not every pack.
  EXPECT_TRUE(murkwall::rules::builtin_stack_packs({}).empty());
}
