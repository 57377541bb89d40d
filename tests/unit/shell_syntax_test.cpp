// The shell parser on trees alone: each script and the tree it gives, written as nested lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/shell_syntax.hpp"

using murkwall::agent::describe_tree;
using murkwall::agent::parse_script;

namespace {

// A script paired with the exact text describe_tree gives for its root.
struct TreeCase {
  std::string script;
  // Each node prints as a parenthesized kind followed by its parts. Quotes are removed from words,
  // any expansion collapses to $ (so "$f" prints as $), and 2>&1 prints as >&1.
  std::string tree;
};

// Every script here is well formed. The trees show that comments and here-document bodies leave no
// trace, and that a case node lists all its patterns first and then one body per arm, where an
// empty arm gives (list).
const std::vector<TreeCase> kTrees = {
    {"git add -A && git commit -m x", "(list (and-or (simple git add -A) && (simple git commit -m x)))"},
    {"a; b & c\nd", "(list (simple a) (simple b) & (simple c) (simple d))"},
    {"a || b && c", "(list (and-or (simple a) || (simple b) && (simple c)))"},
    {"! a | b |& c", "(list (pipe ! (simple a) | (simple b) |& (simple c)))"},
    {"a &&\n  b", "(list (and-or (simple a) && (simple b)))"},
    {"X=1 Y='a b' cmd arg >out 2>&1", "(list (simple X=1 Y=a b cmd arg >out >&1))"},
    {"(cd /r && x) > log", "(list (subshell (list (and-or (simple cd /r) && (simple x))) >log))"},
    {"{ a; b; }", "(list (group (list (simple a) (simple b))))"},
    {"if a; then b; elif c; then d; else e; fi",
     "(list (if (list (simple a)) (list (simple b)) (list (simple c)) (list (simple d)) (list (simple e))))"},
    {"while a; do b; done", "(list (while (list (simple a)) (list (simple b))))"},
    {"until a\ndo\n b\ndone", "(list (until (list (simple a)) (list (simple b))))"},
    {"for f in x y; do b \"$f\"; done", "(list (for f x y (list (simple b $))))"},
    {"for ((i=0; i<3; i++)); do a; done", "(list (for i=0 i 3 i++ (list (simple a))))"},
    {"case $x in a|b) c;; (d) e;& *) ;; esac",
     "(list (case $ a b d * (list (simple c)) (list (simple e)) (list)))"},
    {"f() { a; }", "(list (function f (group (list (simple a)))))"},
    {"function g { a; }; g", "(list (function g (group (list (simple a)))) (simple g))"},
    {"function h() ( a )", "(list (function h (subshell (list (simple a)))))"},
    {"cat <<EOF | sh\n$(a)\nEOF\nb", "(list (pipe (simple cat <<EOF) | (simple sh)) (simple b))"},
    {"[[ -n $x && y ]] && z", "(list (and-or (simple [[ -n $ y ]]) && (simple z)))"},
    {"echo \"$(git commit)\" `b`", "(list (simple echo $ $))"},
    {"a # comment\n# more\nb", "(list (simple a) (simple b))"},
    {"", "(list)"},
};

TEST(ShellSyntax, ParsesScriptsIntoTrees) {
  for (const TreeCase& c : kTrees) {
    const auto tree = parse_script(c.script, "/home/dev");
    EXPECT_EQ(describe_tree(tree.root), c.tree) << "script: " << c.script;
    // Well-formed input must also leave both error flags clear.
    EXPECT_FALSE(tree.malformed) << c.script;
    EXPECT_FALSE(tree.too_deep) << c.script;
  }
}

TEST(ShellSyntax, MarksWhatItCannotPlace) {
  // Stray closers and operators are skipped; the commands around them stay in the tree.
  const auto stray = parse_script("fi; git commit; ) && done", "/h");
  EXPECT_TRUE(stray.malformed);
  // The stray fi, ), && and done leave nothing in the tree, while the commit between them is kept.
  EXPECT_EQ(describe_tree(stray.root), "(list (simple git commit))");

  // A missing fi still yields the if node with the parts read so far, and the tree is marked
  // malformed.
  const auto unclosed = parse_script("if a; then git commit", "/h");
  EXPECT_TRUE(unclosed.malformed);
  EXPECT_EQ(describe_tree(unclosed.root), "(list (if (list (simple a)) (list (simple git commit))))");

  const auto quote = parse_script("git commit -m 'x", "/h");
  // An unclosed quote sets incomplete; this case checks only that flag.
  EXPECT_TRUE(quote.incomplete);
}

// Nesting past the limit stops the parse without exhausting the stack; the tree says so.
TEST(ShellSyntax, DeepNestingIsBoundedAndReported) {
  // Four shapes of depth: 20000 balanced subshells, 5000 unclosed brace groups, 5000 unclosed if
  // bodies and 20000 unclosed command substitutions.
  const std::vector<std::string> scripts = {
      std::string(20000, '(') + "git commit" + std::string(20000, ')'),
      [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "{ ";
        return s + "git commit";
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "if a; then ";
        return s + "git commit";
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "$(";
        return s + "git commit";
      }(),
  };
  for (const std::string& script : scripts) {
    const auto tree = parse_script(script, "/h");
    // Only too_deep is required; malformed and the tree contents are left open for these inputs.
    EXPECT_TRUE(tree.too_deep) << script.substr(0, 40);
  }
}

}  // namespace
