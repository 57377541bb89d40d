#pragma once
// A shell script as a small syntax tree: lists, and-or lists, pipelines, simple commands, subshells,
// brace groups, if/while/until/for/case and function definitions, built from the lexer's tokens.
// The parser never fails: a token it cannot place is skipped and the tree marked malformed, and
// nesting past a fixed depth stops the parse with the tree marked too deep.
#include <string>
#include <string_view>
#include <vector>

#include "agent/shell_lexer.hpp"

namespace murkwall::agent {

/// Compound commands nested deeper than this are not parsed.
constexpr int kMaxParseDepth = 100;

/// A redirection of a command. For a here-document or here-string, `input` holds the text the
/// command reads; `input_substitutions` the scripts of a here-document's `$(…)` parts.
struct Redirect {
  std::string op;
  Word target;
  bool feeds_input = false;  ///< "<<", "<<-" or "<<<": `input` is the command's standard input
  std::string input;
  std::vector<std::string> input_substitutions;
};

struct Node {
  enum class Kind {
    List,      ///< children: and-or lists; `ops[i]` ends child i (";", "&" or "\n")
    AndOr,     ///< children: pipelines; `ops[i]` joins child i and i+1 ("&&" or "||")
    Pipeline,  ///< children: commands; `ops[i]` joins child i and i+1 ("|" or "|&"); `negated` for "!"
    Simple,    ///< `words` (assignments first); `redirects`
    Subshell,  ///< children[0]: the list run in a subshell
    Group,     ///< children[0]: the list of a brace group
    If,        ///< children: condition, body, [condition, body]… (elif), [else body]
    While,     ///< children: condition, body
    Until,     ///< children: condition, body
    For,       ///< words[0]: the variable; words[1…]: the items; children[0]: the body (also select)
    Case,      ///< words[0]: the subject; words[1…]: every pattern; children: one body per item
    Function,  ///< words[0]: the name; children[0]: the body
  };
  Kind kind = Kind::List;
  std::vector<Node> children;
  std::vector<Word> words;
  std::vector<std::string> ops;
  std::vector<Redirect> redirects;  ///< of a simple or compound command
  bool negated = false;
};

struct SyntaxTree {
  Node root;                ///< a List
  bool incomplete = false;  ///< the lexer met an unclosed quote or substitution
  bool malformed = false;   ///< tokens that fit nowhere were skipped
  bool too_deep = false;    ///< nesting past kMaxParseDepth (or kMaxLexDepth): the rest is unread
};

/// Lexes and parses `script` (`home` for `~`; `depth` counts the substitutions around it).
SyntaxTree parse_script(std::string_view script, std::string_view home, int depth = 0);

/// The tree as one line of nested parentheses, for tests and diagnostics, e.g.
/// "(list (and-or (pipeline (simple git add -A)) && (pipeline (simple git commit))))".
std::string describe_tree(const Node& node);

}  // namespace murkwall::agent
