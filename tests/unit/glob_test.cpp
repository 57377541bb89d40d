#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "regex_engine/glob.hpp"

using namespace murkwall::regex_engine;

TEST(GlobTranslate, RegexText) {
  struct Case {
    const char* glob;
    const char* regex;
  };
  // Brackets and braces are escaped, so `[ab]` and `{ts,tsx}` match only those exact characters,
  // never a class or alternatives. An empty glob matches only the empty path.
  const Case cases[] = {
      {"*.json", R"(^[^/]*\.json$)"},
      {"**", "^.*$"},
      {"**/*.test.*", R"(^(?:.*/)?[^/]*\.test\.[^/]*$)"},
      {"src/**/*.ts", R"(^src/(?:.*/)?[^/]*\.ts$)"},
      {"**/tests/**", "^(?:.*/)?tests/.*$"},
      {"a/**b", "^a/.*b$"},
      {"***/x", "^[^/]*(?:.*/)?x$"},  // the first "**/" from the left is the one replaced
      {"file?.ts", R"(^file?\.ts$)"},
      {"$()+.[\\]^{|}", R"(^\$\(\)\+\.\[\\\]\^\{\|\}$)"},
      {"*.{ts,tsx}", R"(^[^/]*\.\{ts,tsx\}$)"},
      {"", "^$"},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_to_regex(c.glob), c.regex) << c.glob;
}

TEST(GlobMatch, Examples) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  };
  // "file?.ts" becomes "^file?\.ts$", so the `?` makes the `e` optional. It matches "fil.ts" and
  // "file.ts" but not "file1.ts".
  const Case cases[] = {
      {"**/*.test.*", "a.test.ts", true},
      {"**/*.test.*", "src/x/a.test.tsx", true},
      {"**/*.test.*", "src/atest.ts", false},
      {"src/**/*.ts", "src/a.ts", true},
      {"src/**/*.ts", "src/x/y/a.ts", true},
      {"src/**/*.ts", "lib/src/a.ts", false},
      {"**/tests/**", "tests/a.ts", true},
      {"**/tests/**", "pkg/tests/deep/b.ts", true},
      {"**/tests/**", "tests", false},
      {"*.json", "package.json", true},
      {"*.json", "config/app.json", false},
      {"**", "a.ts", true},
      {"**", "deep/er/path/a.ts", true},
      {"*", "a.ts", true},
      {"*", "src/a.ts", false},
      {"file?.ts", "fil.ts", true},
      {"file?.ts", "file.ts", true},
      {"file?.ts", "file1.ts", false},
      {"**/*.TS", "a.ts", false},
      {"[ab].ts", "[ab].ts", true},
      {"[ab].ts", "a.ts", false},
      {"*.{ts,tsx}", "a.{ts,tsx}", true},
      {"*.{ts,tsx}", "a.ts", false},
      {"*.{ts,tsx}", "a.tsx", false},
      {"a+b.ts", "a+b.ts", true},
      {"a+b.ts", "aab.ts", false},
      {"a.ts", "axts", false},       // "." is literal
      {"src/*.ts", "src/a.ts/b", false},  // anchored at the end
      {"src/caf\u00e9/*.ts", "src/caf\u00e9/a.ts", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_matches_any(c.path, {c.glob}), c.matches) << c.glob << " on " << c.path;
  }
}

TEST(GlobMatch, Lists) {
  // An empty pattern list matches nothing.
  EXPECT_FALSE(glob_matches_any("a.ts", {}));
  EXPECT_TRUE(glob_matches_any("lib/a.ts", {"src/**", "lib/**"}));
  // A glob that does not compile never matches, and the list goes on.
  // ("?x" becomes "^?x$": a quantifier after an anchor).
  EXPECT_FALSE(glob_matches_any("x", {"?x"}));
  EXPECT_TRUE(glob_matches_any("x", {"?x", "x"}));
  // Invalid UTF-8 in a path matches nothing, not even "**".
  EXPECT_FALSE(glob_matches_any("bad\xFF.ts", {"**"}));
}

// Leaving a list out and giving an empty list both mean no filter. Otherwise a path must match
// some include pattern and no exclude pattern, and exclusion wins when both match.
TEST(GlobMatch, IncludeAndExclude) {
  using Globs = std::optional<std::vector<std::string>>;
  struct Case {
    Globs include;
    Globs exclude;
    const char* path;
    bool scanned;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "any/file.ts", true},
      {Globs{std::vector<std::string>{}}, Globs{std::vector<std::string>{}}, "any/file.ts", true},  // empty lists filter nothing
      {Globs{{"src/**/*.ts"}}, std::nullopt, "src/a.ts", true},
      {Globs{{"src/**/*.ts"}}, std::nullopt, "lib/a.ts", false},
      {Globs{{"src/**/*.ts"}}, Globs{{"**/*.ts"}}, "src/a.ts", false},  // exclusion wins
      {Globs{{"src/**/*.ts"}}, Globs{{"**/*.ts"}}, "src/x/b.ts", false},
      {std::nullopt, Globs{{"**/gen/**"}}, "src/gen/a.ts", false},
      {std::nullopt, Globs{{"**/gen/**"}}, "src/a.ts", true},
  };
  for (const Case& c : cases) EXPECT_EQ(globs_admit_path(c.path, c.include, c.exclude), c.scanned) << c.path;
}

TEST(GlobMatch, ConcurrentCallers) {
  // The compiled-glob cache is shared; first use from several threads at once must agree.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread makes 500 lookups over the same 50 globs, so every glob is first compiled while
    // other threads race for it. Each thread counts into its own slot of `wrong`, which needs no
    // lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string glob = "dir" + std::to_string(i % 50) + "/**/*.ts";
        const std::string hit = "dir" + std::to_string(i % 50) + "/x/a.ts";
        if (!glob_matches_any(hit, {glob}) || glob_matches_any("other/a.ts", {glob})) ++wrong[t];
      }
    });
  }
  // Joining all threads first makes their counts visible before they are checked.
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}
