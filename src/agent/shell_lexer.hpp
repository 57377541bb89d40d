#pragma once
// Splitting a shell script into words, operators and redirections as bash does, without running any
// expansion. Quotes are removed; expansions whose value is unknown mark the word as dynamic; the
// scripts of command substitutions and the bodies of here-documents are kept for reading later.
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::agent {

/// Substitutions nested deeper than this (`$( $( … ) )`) are not followed: the script is then
/// reported as too deep, and whoever reads it treats it as a possible commit.
constexpr int kMaxLexDepth = 64;

/// One shell word after quote removal. Expansions whose value is unknown (`$X`, `$(…)`) add nothing
/// to `value` and set `dynamic`.
struct Word {
  std::string value;
  bool dynamic = false;
  bool quoted = false;
  bool assignment = false;  ///< NAME=… with NAME unquoted: a variable assignment in front of a command
  bool glob = false;        ///< holds an unquoted * or ?
  std::vector<std::string> substitutions;  ///< the scripts of its `$(…)` and `…` parts

  /// An unquoted, literal word equal to `text`: how reserved words are recognised.
  bool is_plain(std::string_view text) const { return !quoted && !dynamic && value == text; }
};

struct Token {
  enum class Kind { Word, Op, Redirect };
  Kind kind = Kind::Word;
  Word word;
  std::string op;    ///< operator text for Op and Redirect
  int heredoc = -1;  ///< for "<<" and "<<-": index of its here-document
};

struct Heredoc {
  std::string delimiter;
  bool strip_tabs = false;
  bool quoted = false;  ///< a quoted delimiter: the body is taken literally
  std::string body;
  std::vector<std::string> substitutions;
};

struct Lexed {
  std::vector<Token> tokens;
  std::vector<Heredoc> heredocs;
  bool incomplete = false;  ///< an unclosed quote or substitution
  bool too_deep = false;    ///< substitutions nested past kMaxLexDepth
  size_t end = 0;           ///< where lexing stopped (the closing ")" of a substitution)
};

/// Lexes `script`; `home` replaces a leading `~`. `depth` counts the substitutions around it.
Lexed lex_script(std::string_view script, std::string_view home, int depth = 0);

}  // namespace murkwall::agent
