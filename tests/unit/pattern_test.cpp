#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "regex_engine/pattern.hpp"

using namespace murkwall::regex_engine;

namespace {

RegexPtr rule(std::string_view pattern, std::string_view flags = "", Execution execution = Execution::Jit) {
  auto compiled = compile_rule_pattern(pattern, flags, execution);
  EXPECT_TRUE(compiled.ok()) << pattern << " /" << flags << ": " << (compiled.ok() ? "" : compiled.error());
  return compiled.ok() ? *compiled : nullptr;
}

}  // namespace

TEST(PatternTranslate, DialectRewrites) {
  struct Case {
    const char* pattern;
    const char* flags;
    const char* expected;
  };
  const Case cases[] = {
      // \u escapes, with and without the Unicode flag.
      {R"(\u00e9)", "", R"(\u{E9})"},
      {R"(\u00E9)", "u", R"(\u{E9})"},
      {R"(\u0041)", "", R"(\u{41})"},
      {R"(\u0000)", "", R"(\u{0})"},
      {R"(\uD83D\uDE80)", "", R"(\u{1F680})"},
      {R"(\ud83d\ude80)", "u", R"(\u{1F680})"},
      {R"(\uD83D)", "", R"(\u{D83D})"},                      // lone high surrogate kept for the engine to reject
      {R"(\uDE80\uD83D)", "", R"(\u{DE80}\u{D83D})"},         // low before high is no pair
      {R"(\uD83D\u0041)", "", R"(\u{D83D}\u{41})"},           // high followed by a non-surrogate
      {R"(\u{1F680})", "", R"(\u{1F680})"},                   // braced form unchanged
      {R"(\u{12)", "", R"(\u{12)"},                           // unterminated: copied to the end
      {R"(\u12)", "", R"(\u12)"},                             // too few digits: untouched
      {R"(\\u00e9)", "", R"(\\u{E9})"},                       // the pass ignores an escaped backslash
      // ASCII classes outside a bracket class.
      {R"(\d+)", "", "[0-9]+"},
      {R"(\d+)", "u", R"(\d+)"},
      {R"(\d+)", "gimsy", "[0-9]+"},
      {R"(\D)", "", "[^0-9]"},
      {R"(\w)", "", "[0-9A-Za-z_]"},
      {R"(\W)", "", "[^0-9A-Za-z_]"},
      {R"(\s)", "", R"([\t\n\r\f\x0B ])"},
      {R"(\S)", "", R"([^\t\n\r\f\x0B ])"},
      // Inside a bracket class.
      {R"([\w-])", "", "[0-9A-Za-z_-]"},
      {R"([\d.])", "", "[0-9.]"},
      {R"([\D])", "", R"([\x00-\x2F\x3A-\x{10FFFF}])"},
      {R"([\W])", "", R"([\x00-\x2F\x3A-\x40\x5B-\x5E\x60\x7B-\x{10FFFF}])"},
      {R"([\s])", "", R"([\t\n\r\f\x0B ])"},
      {R"([^\S])", "", R"([^\x00-\x08\x0E-\x1F\x21-\x{10FFFF}])"},
      {R"([]\d])", "", "[]0-9]"},           // "]" right after "[" is literal
      {R"([^]\d]\d)", "", "[^]0-9][0-9]"},  // ... and right after "[^"
      {R"([a]\d)", "", "[a][0-9]"},
      // Escaping decides what is an escape and what opens a class.
      {R"(\\d)", "", R"(\\d)"},
      {R"(\\\d)", "", R"(\\[0-9])"},
      {R"(\\\\d)", "", R"(\\\\d)"},
      {R"(\[\d\])", "", R"(\[[0-9]\])"},
      {R"([\]\d])", "", R"([\]0-9])"},
      {R"(\bfoo\B)", "", R"(\bfoo\B)"},
      {R"(a\)", "", R"(a\)"},  // a trailing backslash is left for the engine
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translate_rule_pattern(c.pattern, c.flags), c.expected) << c.pattern << " /" << c.flags;
  }
}

TEST(PatternCompile, MatchesLikeTheDialect) {
  struct Case {
    const char* pattern;
    const char* flags;
    const char* subject;
    bool matches;
  };
  const Case cases[] = {
      // Flags: "g" and "y" are ignored, unknown letters tolerated.
      {"^abc$", "gi", "ABC", true},
      {"^abc$", "g", "ABC", false},
      {"^abc$", "yxq", "abc", true},
      // \d and friends: Unicode only with "u". U+0663 is ARABIC-INDIC DIGIT THREE.
      {R"(^\d$)", "u", "\u0663", true},
      {R"(^\d$)", "", "\u0663", false},
      {R"(^\d$)", "gi", "\u0663", false},
      {R"(^\w$)", "", "\u00e9", false},
      {R"(^\w$)", "u", "\u00e9", true},
      {R"(^\W$)", "", "\u00e9", true},
      {R"(^[\W]$)", "", "\u00e9", true},
      {R"(^[\W]$)", "", "_", false},
      {R"(^[\W]$)", "", "`", true},
      {R"(^[\W]$)", "", "^", true},
      {R"(^[\D]$)", "", "a", true},
      {R"(^[\D]$)", "", "\U0001F680", true},
      {R"(^[\D]$)", "", "7", false},
      {R"(^[^\D]$)", "", "7", true},
      {R"(^[^\D]$)", "", "a", false},
      {R"(^\s$)", "", "\v", true},
      {R"(^[\s]$)", "", "\v", true},
      {R"(^[\s]$)", "", "\u2028", false},
      {R"(^\s$)", "", "\u00a0", false},
      {R"(^\s$)", "u", "\u00a0", true},
      {R"(^[\S]$)", "", "\u00a0", true},
      {R"(^[\S]$)", "", " ", false},
      {R"(^[\w-]+$)", "", "a-b_9", true},
      {R"(^[\w-]+$)", "", "a.b", false},
      // Escaped backslashes before "d".
      {R"(^\\d$)", "", R"(\d)", true},
      {R"(^\\\d$)", "", R"(\5)", true},
      {R"(^\\\d$)", "", "\\\u0663", false},
      // Unicode escapes.
      {R"(caf\u00e9)", "", "un caf\u00e9", true},
      {R"(\uD83D\uDE80)", "", "go \U0001F680!", true},
      {R"(\u{1F680})", "u", "\U0001F680", true},
      {R"([\u0041-\u005A]+$)", "", "xyzABC", true},
      // Unicode-aware \b and case folding in every mode.
      {R"(\bcaf\u00e9\b)", "", "un caf\u00e9 noir", true},
      {R"(a\b)", "", "a\u00e9", false},
      {R"(\b\u00e9)", "", "a\u00e9", false},
      {"\u00c9COLE", "i", "\u00e9cole", true},
      {"\u03c3", "i", "\u03a3", true},
      {"\u00c9COLE", "", "\u00e9cole", false},
      // Line anchors, dot, "$" and a kept carriage return.
      {"^b", "m", "a\nb", true},
      {"^b", "", "a\nb", false},
      {"a.b", "s", "a\nb", true},
      {"a.b", "", "a\nb", false},
      {"a$", "", "a\r", false},
      {"a$", "", "a\n", false},
      {"a$", "m", "a\nb", true},
      // Look-around and backreferences.
      {"(?<=foo)bar", "", "foobar", true},
      {"(?<!foo)bar", "", "foobar", false},
      {"foo(?=bar)", "", "foobar", true},
      {"foo(?!bar)", "", "foobar", false},
      {R"((\w)\1)", "", "hello", true},
      {R"((?<q>['"]).*\k<q>)", "", R"(say "hi")", true},
  };
  for (const Case& c : cases) {
    const RegexPtr regex = rule(c.pattern, c.flags);
    if (!regex) continue;
    EXPECT_EQ(regex->is_match(c.subject), c.matches) << c.pattern << " /" << c.flags << " on " << c.subject;
  }
}

TEST(PatternCompile, RejectedPatternsCarryTheEngineMessage) {
  auto open = compile_rule_pattern("(", "");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error(), "missing closing parenthesis");

  for (const char* pattern : {R"(\uD83D)", R"(\uDE80)", R"(\u{D800})", "a)", "[a", R"(\u12)", R"(\C)", "a\\"}) {
    auto compiled = compile_rule_pattern(pattern, "");
    ASSERT_FALSE(compiled.ok()) << pattern;
    EXPECT_FALSE(compiled.error().empty()) << pattern;
  }
  EXPECT_FALSE(compile_rule_pattern("caf\xC3", "").ok());  // invalid UTF-8 in the pattern
}

// The limits hold whichever way a regex runs: JIT-compiled or interpreted.
constexpr Execution kExecutions[] = {Execution::Jit, Execution::Interpreter};

TEST(PatternMatch, CatastrophicBacktrackingEndsAsNoMatch) {
  const std::string line = std::string(100000, 'a') + "!";
  for (const Execution execution : kExecutions) {
    for (const char* flags : {"", "u"}) {
      const RegexPtr regex = rule("(a+)+$", flags, execution);
      ASSERT_TRUE(regex);
      const auto started = std::chrono::steady_clock::now();
      EXPECT_FALSE(regex->search(line).has_value());
      EXPECT_FALSE(regex->captures(line).has_value());
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    // The limit is per call: the same regex keeps working afterwards.
    EXPECT_TRUE(rule("(a+)+$", "", execution)->is_match("aaaa"));
  }
}

TEST(PatternMatch, WorkQuadraticInTheLineEndsAsNoMatch) {
  // Under the match limit at every start position, yet quadratic over the whole line: without a
  // budget for the search this line takes minutes.
  const std::string line(200000, 'a');
  for (const Execution execution : kExecutions) {
    for (const char* pattern : {"(?:a|ab)*(?:c|d)", "(*LIMIT_MATCH=5000000)(?:a|ab)*(?:c|d)", "x|(?:a|ab)*(?:c|d)"}) {
      const RegexPtr regex = rule(pattern, "", execution);
      ASSERT_TRUE(regex) << pattern;
      const auto started = std::chrono::steady_clock::now();
      EXPECT_FALSE(regex->search(line).has_value()) << pattern;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << pattern;
      // The budget belongs to one search: the regex still matches afterwards.
      EXPECT_TRUE(regex->is_match("aabd")) << pattern;
    }
  }
  // Matches far into long lines are still found.
  const std::string long_line = std::string(2000000, 'x') + " TODO";
  EXPECT_TRUE(rule(R"(\bTODO\b)")->is_match(long_line));
  EXPECT_TRUE(rule(R"(x+\s)")->is_match(long_line));
}

TEST(PatternMatch, LongLinesNeedNoSpecialCare) {
  // Each repetition of a capturing group uses JIT stack; a 32 KB default stack would give up.
  std::string line;
  for (int i = 0; i < 100000; ++i) line += (i % 2 == 0) ? 'a' : 'b';
  line += 'c';
  const RegexPtr regex = rule("^(a|b)*c$");
  ASSERT_TRUE(regex);
  auto match = regex->search(line);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->begin, 0u);
  EXPECT_EQ(match->end, line.size());
}

TEST(PatternMatch, OffsetsAndStart) {
  auto compiled = Regex::compile("b+");
  ASSERT_TRUE(compiled.ok());
  const RegexPtr& regex = *compiled;
  const std::string subject = "abba \u00e9 bbb";
  auto first = regex->search(subject);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->begin, 1u);
  EXPECT_EQ(first->end, 3u);
  auto next = regex->search(subject, first->end);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->begin, 8u);  // "é" is two bytes
  EXPECT_EQ(next->end, 11u);
  // A start inside "é" moves to the next character instead of splitting it.
  auto inside = regex->search(subject, 6);
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->begin, 8u);
  EXPECT_FALSE(regex->search(subject, subject.size()).has_value());
  EXPECT_FALSE(regex->search(subject, subject.size() + 5).has_value());

  // An empty match at the very end is found at start == size.
  auto empty = Regex::compile("$");
  ASSERT_TRUE(empty.ok());
  auto at_end = (*empty)->search("ab", 2);
  ASSERT_TRUE(at_end.has_value());
  EXPECT_EQ(at_end->begin, 2u);
}

TEST(PatternMatch, CheckedSearchRejectsInvalidUtf8) {
  auto compiled = Regex::compile("b");
  ASSERT_TRUE(compiled.ok());
  EXPECT_TRUE((*compiled)->search_checked("abc").has_value());
  EXPECT_FALSE((*compiled)->search_checked("a\xFF" "bc").has_value());
}

TEST(PatternMatch, CapturesReportEveryGroup) {
  auto compiled = Regex::compile(R"(^(.+?)\((\d+),(\d+)\): error (TS\d+): (.*)$)");
  ASSERT_TRUE(compiled.ok());
  const RegexPtr& regex = *compiled;
  EXPECT_EQ(regex->capture_count(), 5u);
  const std::string line = "src/a.ts(12,5): error TS2322: Type 'x' is not assignable.";
  auto groups = regex->captures(line);
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 6u);
  auto text = [&](size_t i) { return line.substr((*groups)[i]->begin, (*groups)[i]->end - (*groups)[i]->begin); };
  EXPECT_EQ(text(0), line);
  EXPECT_EQ(text(1), "src/a.ts");
  EXPECT_EQ(text(2), "12");
  EXPECT_EQ(text(4), "TS2322");
  EXPECT_EQ(text(5), "Type 'x' is not assignable.");

  auto optional_group = Regex::compile(R"(^(export\s+)?(const|function)\b)");
  ASSERT_TRUE(optional_group.ok());
  auto unexported = (*optional_group)->captures("const x = 1");
  ASSERT_TRUE(unexported.has_value());
  EXPECT_FALSE((*unexported)[1].has_value());
  EXPECT_TRUE((*unexported)[2].has_value());
  EXPECT_FALSE((*optional_group)->captures("let x").has_value());
}

TEST(PatternCompile, ProgramRegexOptions) {
  auto multiline = Regex::compile(R"(^id:\s*(\S+))", {.multiline = true});
  ASSERT_TRUE(multiline.ok());
  EXPECT_TRUE((*multiline)->is_match("rule:\nid: x\n"));
  auto single = Regex::compile(R"(^id:\s*(\S+))");
  ASSERT_TRUE(single.ok());
  EXPECT_FALSE((*single)->is_match("rule:\nid: x\n"));
  auto caseless = Regex::compile("ABC", {.caseless = true});
  ASSERT_TRUE(caseless.ok());
  EXPECT_TRUE((*caseless)->is_match("xabcx"));
  auto dotall = Regex::compile("a.b", {.dotall = true});
  ASSERT_TRUE(dotall.ok());
  EXPECT_TRUE((*dotall)->is_match("a\nb"));
  EXPECT_FALSE(Regex::compile("(").ok());
}

TEST(PatternMatch, SharedAcrossThreads) {
  const RegexPtr regex = rule(R"(\b(\w+)\s+\1\b)", "i");
  ASSERT_TRUE(regex);
  const std::vector<std::pair<std::string, bool>> subjects = {
      {"the the cat", true}, {"no repeat here", false}, {"Paris in THE the spring", true}, {"", false}};
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        for (const auto& [subject, expected] : subjects) {
          if (regex->is_match(subject) != expected) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}
