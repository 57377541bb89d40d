/*
 * Splits a shell script into tokens in one pass, with the cursor `i_` moving forward through the
 * text. Each `$(…)` starts a nested Lexer over the same text, one nesting level deeper; only the
 * inner script's text is kept on the word, and its tokens are thrown away. Here-document operators
 * are queued in `pending_`, and their bodies are read after the next newline token. An unclosed
 * quote or substitution sets `bad_`, which `finish` turns into `incomplete`. Nesting past
 * kMaxLexDepth sets `too_deep`, and the rest of the script is dropped.
 */
#include "agent/shell_lexer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/strings.hpp"

namespace murkwall::agent {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The characters that end an unquoted word. "{", "}", "!" and "[[" are not among them, so they
// come out as words, and the parser recognises them with `is_plain`.
bool is_meta(char c) {
  return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}
bool is_name_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Returns -1 for a character that is not a hex digit, which is how `numeric_escape` knows to stop
// reading digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Splits a script into words, operators and redirections as bash does (without running any
/// expansion), collecting the scripts of command substitutions and the bodies of here-documents.
class Lexer {
 public:
  /// `stop_at_paren`: lex the inside of "$(": stop at the ")" that closes it.
  Lexer(std::string_view text, size_t start, std::string_view home, bool stop_at_paren, int depth)
      : s_(text), i_(start), home_(home), stop_at_paren_(stop_at_paren), nesting_(depth) {}

  // Every branch moves `i_` forward by at least one character, so the loop always ends. Only the
  // ")" that closes a substitution leaves the loop early.
  Lexed run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (is_blank(c)) {
        ++i_;
      } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        i_ += 2;
      } else if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '\n') {
        ++i_;
        // The newline is emitted as an operator so the parser can separate commands. Here-document
        // bodies start on the line after the operator, so they are read only after the newline is
        // emitted.
        emit_op("\n");
        read_heredoc_bodies();
      } else if (c == '(' || c == ')') {
        // `depth_` counts the parentheses opened inside this script. Only a ")" at depth 0 closes
        // the substitution: in `$(a (b) c)`, the ")" after `b` brings the depth back to 0, and the
        // next ")" ends the substitution. `end` is then the position just past that ")".
        if (c == ')' && stop_at_paren_ && depth_ == 0) {
          out_.end = i_ + 1;
          finish();
          return std::move(out_);
        }
        depth_ += c == '(' ? 1 : -1;
        ++i_;
        emit_op(std::string(1, c));
      } else if (c == ';' || c == '|' || c == '&') {
        lex_operator();
      } else if (c == '<' || c == '>') {
        lex_redirect();
      } else {
        Word w = read_word();
        // Digits right before a redirection name a file descriptor: not a word of the command.
        if (i_ < s_.size() && (s_[i_] == '<' || s_[i_] == '>') && !w.quoted && !w.dynamic && !w.value.empty() &&
            std::all_of(w.value.begin(), w.value.end(), [](char d) { return d >= '0' && d <= '9'; })) {
          continue;
        }
        Token t;
        t.word = std::move(w);
        out_.tokens.push_back(std::move(t));
      }
    }
    // The text ran out inside a `$(`, so the result is marked incomplete.
    if (stop_at_paren_) bad_ = true;  // no closing ")"
    out_.end = i_;
    finish();
    return std::move(out_);
  }

  /// Reads `s_` from the start position as the inside of double quotes up to its end: used for
  /// the body of an unquoted here-document, where only substitutions matter.
  std::vector<std::string> substitutions_in_text() {
    // This Word only collects substitutions; its `value` is discarded.
    Word w;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        // An escaped character is stepped over, so `\$(x)` in the body is not read as a
        // substitution.
        i_ += 2;
      } else if (c == '$') {
        read_dollar(w, true);
      } else if (c == '`') {
        read_backtick(w);
      } else {
        ++i_;
      }
    }
    return std::move(w.substitutions);
  }

 private:
  void finish() {
    if (bad_) out_.incomplete = true;
  }

  void emit_op(std::string op, Token::Kind kind = Token::Kind::Op) {
    Token t;
    t.kind = kind;
    t.op = std::move(op);
    out_.tokens.push_back(std::move(t));
  }

  bool at(std::string_view text) const { return s_.substr(i_, text.size()) == text; }

  void lex_operator() {
    // The operators are listed longest first, so ";;&" is matched before ";;" and ";". "&>" and
    // "&>>" redirect output instead of separating commands, so they become Redirect tokens.
    static constexpr std::array<std::string_view, 11> kOps = {";;&", "&>>", ";;", ";&", "&&", "&>",
                                                              "||",  "|&",  ";",  "&",  "|"};
    for (std::string_view op : kOps) {
      if (!at(op)) continue;
      i_ += op.size();
      if (op == "&>" || op == "&>>") {
        emit_op(std::string(op), Token::Kind::Redirect);
      } else {
        emit_op(std::string(op));
      }
      return;
    }
    ++i_;
  }

  void lex_redirect() {
    // Longest first again: "<<<" (a here-string) must be tried before "<<", and "<<-" before "<<".
    static constexpr std::array<std::string_view, 10> kOps = {"<<<", "<<-", "<<", "<>", "<&",
                                                              "<",   ">>",  ">&", ">|", ">"};
    for (std::string_view op : kOps) {
      if (!at(op)) continue;
      i_ += op.size();
      emit_op(std::string(op), Token::Kind::Redirect);
      if (op == "<<" || op == "<<-") {
        while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
        Word delimiter = read_word();
        Heredoc doc;
        doc.delimiter = delimiter.value;
        doc.quoted = delimiter.quoted;
        doc.strip_tabs = op == "<<-";
        out_.tokens.back().heredoc = static_cast<int>(out_.heredocs.size());
        // `pending_` keeps the source order, so for `cat <<A <<B` the body of A is read first and
        // then the body of B.
        pending_.push_back(out_.heredocs.size());
        out_.heredocs.push_back(std::move(doc));
      }
      return;
    }
  }

  // Each pending here-document takes whole lines until one equals its delimiter. If the text ends
  // first, the body keeps everything that was left and no error is flagged. For example, with
  // delimiter EOF, the text "git commit\nEOF\n" gives the body "git commit\n".
  void read_heredoc_bodies() {
    for (const size_t index : pending_) {
      Heredoc& doc = out_.heredocs[index];
      while (i_ < s_.size()) {
        const size_t eol = s_.find('\n', i_);
        std::string_view line = s_.substr(i_, eol == std::string_view::npos ? std::string_view::npos : eol - i_);
        i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
        if (doc.strip_tabs) {
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        }
        if (line == doc.delimiter) break;
        doc.body.append(line);
        doc.body += '\n';
      }
      // An unquoted body is read as double-quoted text by a fresh Lexer at the same nesting, so
      // its `$(…)` and backticks are collected. A quoted body collects none.
      if (!doc.quoted) doc.substitutions = Lexer(doc.body, 0, home_, false, nesting_).substitutions_in_text();
    }
    pending_.clear();
  }

  Word read_word() {
    Word w;
    bool plain = true;  // nothing quoted or expanded so far: NAME= would make an assignment
    const size_t start = i_;
    while (i_ < s_.size() && !is_meta(s_[i_])) {
      const char c = s_[i_];
      // An escaped character is kept literally and marks the word as quoted, so `\if` is not taken
      // as a reserved word. A backslash as the last character of the text is dropped.
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) {
          ++i_;
        } else if (s_[i_ + 1] == '\n') {
          i_ += 2;
        } else {
          w.value += s_[i_ + 1];
          w.quoted = true;
          plain = false;
          i_ += 2;
        }
      } else if (c == '\'') {
        // Single quotes allow no escapes. An unclosed quote takes the rest of the text and sets
        // `bad_`.
        const size_t close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) {
          bad_ = true;
          w.value.append(s_.substr(i_ + 1));
          i_ = s_.size();
        } else {
          w.value.append(s_.substr(i_ + 1, close - i_ - 1));
          i_ = close + 1;
        }
        w.quoted = true;
        plain = false;
      } else if (c == '"') {
        read_double(w);
        plain = false;
      } else if (c == '$') {
        read_dollar(w, false);
        plain = false;
      } else if (c == '`') {
        read_backtick(w);
        plain = false;
      } else if (c == '~' && i_ == start && (i_ + 1 >= s_.size() || s_[i_ + 1] == '/' || is_meta(s_[i_ + 1]))) {
        w.value.append(home_);
        plain = false;
        ++i_;
      } else {
        // Only the first unquoted "=" counts, and only when everything before it is a valid name:
        // `A=1` is an assignment, while `"A"=1`, `$A=1` and `1A=x` are not.
        if (c == '=' && plain && !w.assignment && !w.value.empty() && is_name_start(w.value[0]) &&
            std::all_of(w.value.begin(), w.value.end(), is_name_char)) {
          w.assignment = true;
        }
        // Only unquoted "*" and "?" set `glob`; "[" does not.
        if (c == '*' || c == '?') w.glob = true;
        w.value += c;
        ++i_;
      }
    }
    return w;
  }

  void read_double(Word& w) {
    w.quoted = true;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size()) {
        const char n = s_[i_ + 1];
        if (n == '\n') {
          i_ += 2;
        } else if (n == '$' || n == '`' || n == '"' || n == '\\') {
          w.value += n;
          i_ += 2;
        } else {
          w.value += c;
          ++i_;
        }
      } else if (c == '$') {
        read_dollar(w, true);
      } else if (c == '`') {
        read_backtick(w);
      } else {
        w.value += c;
        ++i_;
      }
    }
    if (i_ >= s_.size()) {
      bad_ = true;
    } else {
      ++i_;
    }
  }

  /// Skips a balanced group opened at `i_` (which holds `open`), honouring quotes and escapes.
  void skip_balanced(char open, char close) {
    int depth = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        i_ += 2;
        continue;
      }
      if (c == '\'' && open != '(') {
        const size_t q = s_.find('\'', i_ + 1);
        i_ = q == std::string_view::npos ? s_.size() : q + 1;
        continue;
      }
      if (c == open) ++depth;
      if (c == close && --depth == 0) {
        ++i_;
        return;
      }
      ++i_;
    }
    bad_ = true;
  }

  // Chooses what to do from the character after "$". Unknown values add nothing to `value` and
  // only set `dynamic`.
  void read_dollar(Word& w, bool in_double) {
    const char n = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    if (n == '(') {
      w.dynamic = true;
      // Arithmetic `$((…))` is skipped whole and records no substitution. A command substitution
      // written with a space, `$( (a) )`, goes down the next path instead.
      if (i_ + 2 < s_.size() && s_[i_ + 2] == '(') {
        ++i_;
        skip_balanced('(', ')');  // arithmetic: no commands inside worth following
        return;
      }
      if (nesting_ >= kMaxLexDepth) {
        // Too deep to follow: the rest of the script is not read.
        out_.too_deep = true;
        bad_ = true;
        i_ = s_.size();
        return;
      }
      // The nested Lexer starts just after "$(" and reports in `end` the position past its closing
      // ")".
      Lexed inner = Lexer(s_, i_ + 2, home_, true, nesting_ + 1).run();
      if (inner.incomplete) bad_ = true;
      if (inner.too_deep) out_.too_deep = true;
      const size_t end = std::min(inner.end, s_.size());
      // The script without its closing ")".
      const size_t stop = end > i_ + 2 && !inner.incomplete ? end - 1 : end;
      w.substitutions.emplace_back(s_.substr(i_ + 2, stop - (i_ + 2)));
      i_ = end;
    } else if (n == '{') {
      w.dynamic = true;
      ++i_;
      skip_balanced('{', '}');
    } else if (n == '\'' && !in_double) {
      i_ += 2;
      read_ansi_c(w);
    } else if (n == '"' && !in_double) {
      ++i_;
      read_double(w);
    } else if (is_name_start(n)) {
      w.dynamic = true;
      i_ += 2;
      while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
    } else if ((n >= '0' && n <= '9') || n == '@' || n == '*' || n == '#' || n == '?' || n == '$' || n == '!' ||
               n == '-') {
      w.dynamic = true;
      i_ += 2;
    } else {
      w.value += '$';
      ++i_;
    }
  }

  void read_backtick(Word& w) {
    w.dynamic = true;
    std::string inner;
    size_t j = i_ + 1;
    while (j < s_.size() && s_[j] != '`') {
      if (s_[j] == '\\' && j + 1 < s_.size() && (s_[j + 1] == '`' || s_[j + 1] == '\\' || s_[j + 1] == '$')) {
        inner += s_[j + 1];
        j += 2;
      } else {
        inner += s_[j++];
      }
    }
    if (j >= s_.size()) bad_ = true;
    w.substitutions.push_back(std::move(inner));
    i_ = std::min(j + 1, s_.size());
  }

  /// The inside of $'…' with its backslash escapes decoded; `i_` is just after the opening quote.
  void read_ansi_c(Word& w) {
    w.quoted = true;
    while (i_ < s_.size() && s_[i_] != '\'') {
      if (s_[i_] != '\\' || i_ + 1 >= s_.size()) {
        w.value += s_[i_++];
        continue;
      }
      const char e = s_[i_ + 1];
      i_ += 2;
      if (!simple_escape(e, w.value)) numeric_escape(e, w.value);
    }
    if (i_ >= s_.size()) {
      bad_ = true;
    } else {
      ++i_;
    }
  }

  /// The one-letter escapes of $'…'; false for any other letter.
  bool simple_escape(char e, std::string& out) {
    // The two tables line up by position, and \e and \E both give ESC. `\cX` gives X masked to
    // five bits: `\cA` gives 0x01.
    static constexpr std::string_view kFrom = "abeEfnrtv\\'\"?";
    static constexpr std::string_view kTo = "\a\b\x1b\x1b\f\n\r\t\v\\'\"?";
    const size_t at = kFrom.find(e);
    if (at != std::string_view::npos) {
      out += kTo[at];
      return true;
    }
    if (e != 'c') return false;
    if (i_ < s_.size()) out += static_cast<char>(s_[i_++] & 0x1f);
    return true;
  }

  /// \xHH, \uHHHH, \UHHHHHHHH and octal \NNN; anything else stays as written.
  void numeric_escape(char e, std::string& out) {
    if (e == 'x' || e == 'u' || e == 'U') {
      const size_t max = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      uint32_t cp = 0;
      size_t digits = 0;
      while (digits < max && i_ < s_.size() && hex_value(s_[i_]) >= 0) {
        cp = cp * 16 + static_cast<uint32_t>(hex_value(s_[i_++]));
        ++digits;
      }
      if (digits == 0) {
        out += '\\';
        out += e;
      } else if (e == 'x') {
        out += static_cast<char>(cp);
      } else {
        util::append_utf8(out, static_cast<char32_t>(cp));
      }
    } else if (e >= '0' && e <= '7') {
      // Octal takes up to three digits in all, masked to a byte: \101 gives 'A' (65), and \400
      // gives 0.
      uint32_t v = static_cast<uint32_t>(e - '0');
      for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) {
        v = v * 8 + static_cast<uint32_t>(s_[i_++] - '0');
      }
      out += static_cast<char>(v & 0xff);
    } else {
      out += '\\';
      out += e;
    }
  }

  std::string_view s_;
  size_t i_;
  std::string_view home_;
  bool stop_at_paren_;
  // `nesting_` counts the substitutions around this script and is checked against kMaxLexDepth.
  // `depth_` counts the open parentheses within it.
  int nesting_;  ///< substitutions around this script
  int depth_ = 0;
  // Set by any unclosed quote, group or substitution; `finish` copies it into `out_.incomplete`.
  bool bad_ = false;
  Lexed out_;
  // Indexes into `out_.heredocs` of the documents whose bodies begin after the next newline. They
  // are read only when a newline is lexed, so a here-document on a last line that has no newline
  // keeps an empty body.
  std::vector<size_t> pending_;
};
}  // namespace

// Lexes from the start of `script`, not stopping at ")", with `depth` substitutions already around
// it.
Lexed lex_script(std::string_view script, std::string_view home, int depth) {
  return Lexer(script, 0, home, false, depth).run();
}

}  // namespace murkwall::agent
