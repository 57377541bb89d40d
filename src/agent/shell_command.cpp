#include "agent/shell_command.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "util/strings.hpp"

namespace murkwall::agent {
namespace {

// Scripts inside scripts (`bash -c`, `eval`, substitutions) are read recursively; a command that
// nests deeper than this is not followed further and counts as a possible commit.
constexpr int kMaxDepth = 24;

// ---------------------------------------------------------------------------------------------
// Words and tokens

/// One shell word after quote removal. Expansions whose value is unknown (`$X`, `$(…)`) add nothing
/// to `value` and set `dynamic`.
struct Word {
  std::string value;
  bool dynamic = false;
  bool quoted = false;
  bool assignment = false;  ///< NAME=… with NAME unquoted: a variable assignment in front of a command
  bool glob = false;        ///< holds an unquoted * or ?
  std::vector<std::string> substitutions;  ///< the scripts of its `$(…)` and `…` parts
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
  size_t end = 0;           ///< where lexing stopped (the closing ")" of a substitution)
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_meta(char c) {
  return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}
bool is_name_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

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
  Lexer(std::string_view text, size_t start, std::string_view home, bool stop_at_paren)
      : s_(text), i_(start), home_(home), stop_at_paren_(stop_at_paren) {}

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
        emit_op("\n");
        read_heredoc_bodies();
      } else if (c == '(' || c == ')') {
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
    if (stop_at_paren_) bad_ = true;  // no closing ")"
    out_.end = i_;
    finish();
    return std::move(out_);
  }

  /// Reads `s_` from the start position as the inside of double quotes up to its end: used for
  /// the body of an unquoted here-document, where only substitutions matter.
  std::vector<std::string> substitutions_in_text() {
    Word w;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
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
        pending_.push_back(out_.heredocs.size());
        out_.heredocs.push_back(std::move(doc));
      }
      return;
    }
  }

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
      if (!doc.quoted) doc.substitutions = Lexer(doc.body, 0, home_, false).substitutions_in_text();
    }
    pending_.clear();
  }

  Word read_word() {
    Word w;
    bool plain = true;  // nothing quoted or expanded so far: NAME= would make an assignment
    const size_t start = i_;
    while (i_ < s_.size() && !is_meta(s_[i_])) {
      const char c = s_[i_];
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
        if (c == '=' && plain && !w.assignment && !w.value.empty() && is_name_start(w.value[0]) &&
            std::all_of(w.value.begin(), w.value.end(), is_name_char)) {
          w.assignment = true;
        }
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

  void read_dollar(Word& w, bool in_double) {
    const char n = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    if (n == '(') {
      w.dynamic = true;
      if (i_ + 2 < s_.size() && s_[i_ + 2] == '(') {
        ++i_;
        skip_balanced('(', ')');  // arithmetic: no commands inside worth following
        return;
      }
      Lexed inner = Lexer(s_, i_ + 2, home_, true).run();
      if (inner.incomplete) bad_ = true;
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
      switch (e) {
        case 'a': w.value += '\a'; break;
        case 'b': w.value += '\b'; break;
        case 'e':
        case 'E': w.value += '\x1b'; break;
        case 'f': w.value += '\f'; break;
        case 'n': w.value += '\n'; break;
        case 'r': w.value += '\r'; break;
        case 't': w.value += '\t'; break;
        case 'v': w.value += '\v'; break;
        case 'c':
          if (i_ < s_.size()) w.value += static_cast<char>(s_[i_++] & 0x1f);
          break;
        case 'x':
        case 'u':
        case 'U': {
          const size_t max = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          uint32_t cp = 0;
          size_t digits = 0;
          while (digits < max && i_ < s_.size() && hex_value(s_[i_]) >= 0) {
            cp = cp * 16 + static_cast<uint32_t>(hex_value(s_[i_++]));
            ++digits;
          }
          if (digits == 0) {
            w.value += '\\';
            w.value += e;
          } else if (e == 'x') {
            w.value += static_cast<char>(cp);
          } else {
            util::append_utf8(w.value, static_cast<char32_t>(cp));
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            uint32_t v = static_cast<uint32_t>(e - '0');
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) {
              v = v * 8 + static_cast<uint32_t>(s_[i_++] - '0');
            }
            w.value += static_cast<char>(v & 0xff);
          } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
            w.value += e;
          } else {
            w.value += '\\';
            w.value += e;
          }
      }
    }
    if (i_ >= s_.size()) {
      bad_ = true;
    } else {
      ++i_;
    }
  }

  std::string_view s_;
  size_t i_;
  std::string_view home_;
  bool stop_at_paren_;
  int depth_ = 0;
  bool bad_ = false;
  Lexed out_;
  std::vector<size_t> pending_;
};

// ---------------------------------------------------------------------------------------------
// Directories

/// The shell's idea of where it is, and what `cd -`, `pushd` and `popd` need.
struct Place {
  std::string cwd;
  bool known = true;
  std::optional<std::string> oldpwd;
  std::vector<std::pair<std::string, bool>> stack;
};

std::string normalise(const std::filesystem::path& path) {
  std::string out = path.lexically_normal().generic_string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

/// `target` taken from `base` (a `cd` or `git -C` operand).
std::string resolve(const std::string& base, const std::string& target) {
  if (target.empty()) return base;
  const std::filesystem::path p(target);
  if (p.is_absolute()) return normalise(p);
  return normalise(std::filesystem::path(base) / p);
}

// ---------------------------------------------------------------------------------------------
// Commands

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string_view basename_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Git commands that never commit. Any other name after `git` may be an alias of `commit`.
bool known_git_command(std::string_view name) {
  static constexpr std::array<std::string_view, 96> kNames = {
      "add", "am", "annotate", "apply", "archive", "bisect", "blame", "branch", "bugreport", "bundle", "cat-file",
      "check-attr", "check-ignore", "check-mailmap", "check-ref-format", "checkout", "checkout-index", "cherry",
      "cherry-pick", "clean", "clone", "column", "commit-graph", "commit-tree", "config", "count-objects",
      "credential", "describe", "diff", "diff-files", "diff-index", "diff-tree", "difftool", "fetch",
      "for-each-ref", "format-patch", "fsck", "gc", "grep", "hash-object", "help", "init", "interpret-trailers",
      "log", "ls-files", "ls-remote", "ls-tree", "maintenance", "merge-base", "merge-file", "merge-tree",
      "mergetool", "mktag", "mktree", "mv", "name-rev", "notes", "pack-objects", "prune", "pull", "push",
      "range-diff", "read-tree", "rebase", "reflog", "remote", "repack", "replace", "rerere", "reset", "restore",
      "rev-list", "rev-parse", "revert", "rm", "shortlog", "show", "show-branch", "show-ref", "sparse-checkout",
      "stash", "status", "submodule", "switch", "symbolic-ref", "tag", "update-index", "update-ref", "var",
      "verify-commit", "verify-tag", "version", "whatchanged", "worktree", "write-tree", "merge"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

/// Long options of `git commit`, for git's unambiguous-prefix matching; those marked take a value.
struct LongOption {
  std::string_view name;
  bool takes_value;
};
constexpr std::array<LongOption, 36> kCommitLongOptions = {{
    {"all", false},         {"patch", false},         {"reuse-message", true}, {"reedit-message", true},
    {"fixup", true},        {"squash", true},         {"reset-author", false}, {"short", false},
    {"branch", false},      {"porcelain", false},     {"long", false},         {"null", false},
    {"file", true},         {"author", true},         {"date", true},          {"message", true},
    {"template", true},     {"signoff", false},       {"trailer", true},       {"no-verify", false},
    {"verify", false},      {"allow-empty", false},   {"allow-empty-message", false},
    {"cleanup", true},      {"edit", false},          {"no-edit", false},      {"amend", false},
    {"no-post-rewrite", false}, {"include", false},   {"only", false},         {"pathspec-from-file", true},
    {"pathspec-file-nul", false}, {"untracked-files", false}, {"verbose", false}, {"quiet", false},
    {"dry-run", false},
}};

/// The commit option that `name` (without "--" and "=value") names, exactly or as the one option
/// it abbreviates; nothing when unknown or ambiguous.
const LongOption* commit_long_option(std::string_view name) {
  const LongOption* found = nullptr;
  for (const LongOption& option : kCommitLongOptions) {
    if (option.name == name) return &option;
    if (option.name.substr(0, name.size()) == name) {
      if (found != nullptr) return nullptr;
      found = &option;
    }
  }
  return found;
}

class Reader {
 public:
  Reader(const ShellContext& context, bool mentions_commit) : home_(context.home), mentions_commit_(mentions_commit) {}

  std::vector<CommitCommand> take() { return std::move(found_); }

  /// Reads `script` in `place` (changed by what the script does at its top level).
  void read_script(std::string_view script, Place& place, int depth) {
    if (depth > kMaxDepth) {
      if (script.find("commit") != std::string_view::npos) add_uncertain(place);
      return;
    }
    Lexed lexed = Lexer(script, 0, home_, false).run();
    const Place start = place;
    walk(lexed, place, depth);
    // Quoting that never closes: a shell would refuse it, but what it was meant to run is unclear.
    if (lexed.incomplete && script.find("commit") != std::string_view::npos) add_uncertain(start);
  }

 private:
  struct Stdin {
    std::optional<std::string> script;  ///< a here-document or here-string
    bool from_pipe = false;
  };

  void add_uncertain(const Place& place) {
    CommitCommand c;
    c.directory = place.cwd;
    c.directory_known = place.known;
    c.certain = false;
    found_.push_back(std::move(c));
  }

  void read_substitutions(const Word& w, const Place& place, int depth) {
    for (const std::string& script : w.substitutions) {
      Place inner = place;  // a substitution runs in a subshell
      read_script(script, inner, depth + 1);
    }
  }

  static bool is_op(const Token& t, std::string_view op) { return t.kind == Token::Kind::Op && t.op == op; }
  static bool is_keyword(const Token& t, std::string_view word) {
    return t.kind == Token::Kind::Word && !t.word.quoted && !t.word.dynamic && t.word.value == word;
  }

  void walk(const Lexed& lexed, Place& place, int depth) {
    const std::vector<Token>& tokens = lexed.tokens;
    std::vector<Place> subshells;
    std::vector<bool> case_wants_pattern;
    std::string prev_op;
    size_t k = 0;
    while (k < tokens.size()) {
      const Token& t = tokens[k];
      if (!case_wants_pattern.empty() && case_wants_pattern.back()) {
        if (is_op(t, "\n") || is_op(t, ";")) {
          ++k;
          continue;
        }
        if (is_keyword(t, "esac")) {
          case_wants_pattern.pop_back();
          ++k;
          continue;
        }
        // A pattern list such as "a|b)" or "(a)": up to its closing parenthesis.
        if (is_op(t, "(")) ++k;
        while (k < tokens.size() && !is_op(tokens[k], ")")) ++k;
        ++k;
        case_wants_pattern.back() = false;
        continue;
      }
      if (t.kind == Token::Kind::Op) {
        if (t.op == "(") {
          subshells.push_back(place);
        } else if (t.op == ")") {
          if (!subshells.empty()) {
            place = std::move(subshells.back());
            subshells.pop_back();
          }
        } else if ((t.op == ";;" || t.op == ";&" || t.op == ";;&") && !case_wants_pattern.empty()) {
          case_wants_pattern.back() = true;
        }
        prev_op = t.op;
        ++k;
        continue;
      }
      if (t.kind == Token::Kind::Word && !t.word.quoted && !t.word.dynamic) {
        const std::string& w = t.word.value;
        if (one_of(w, {"if", "then", "else", "elif", "fi", "do", "done", "while", "until", "!", "{", "}"})) {
          ++k;
          continue;
        }
        if (w == "esac") {
          if (!case_wants_pattern.empty()) case_wants_pattern.pop_back();
          ++k;
          continue;
        }
        if (w == "case") {
          // "case WORD in": the subject may hold a substitution.
          if (k + 1 < tokens.size()) read_substitutions(tokens[k + 1].word, place, depth);
          k += 3;
          case_wants_pattern.push_back(true);
          continue;
        }
        if (w == "for" || w == "select") {
          while (k < tokens.size() && !is_keyword(tokens[k], "do")) {
            if (tokens[k].kind == Token::Kind::Word) read_substitutions(tokens[k].word, place, depth);
            ++k;
          }
          continue;
        }
        if (w == "[[") {
          while (k < tokens.size() && !is_keyword(tokens[k], "]]")) {
            if (tokens[k].kind == Token::Kind::Word) read_substitutions(tokens[k].word, place, depth);
            ++k;
          }
          ++k;
          continue;
        }
        if (w == "function") {
          k += 2;
          if (k + 1 < tokens.size() && is_op(tokens[k], "(") && is_op(tokens[k + 1], ")")) k += 2;
          continue;
        }
        // NAME ( ) — a function definition; its body follows as a compound command.
        if (k + 2 < tokens.size() && is_op(tokens[k + 1], "(") && is_op(tokens[k + 2], ")")) {
          k += 3;
          continue;
        }
      }

      // One simple command: words and redirections up to the next operator.
      std::vector<Word> words;
      Stdin in;
      while (k < tokens.size() && tokens[k].kind != Token::Kind::Op) {
        const Token& part = tokens[k];
        if (part.kind == Token::Kind::Word) {
          words.push_back(part.word);
          ++k;
          continue;
        }
        ++k;
        if (part.heredoc >= 0) {
          const Heredoc& doc = lexed.heredocs[static_cast<size_t>(part.heredoc)];
          for (const std::string& script : doc.substitutions) {
            Place inner = place;
            read_script(script, inner, depth + 1);
          }
          in.script = doc.body;
          continue;
        }
        if (k < tokens.size() && tokens[k].kind == Token::Kind::Word) {
          read_substitutions(tokens[k].word, place, depth);
          if (part.op == "<<<") in.script = tokens[k].word.value + "\n";
          ++k;
        }
      }
      const std::string next_op = k < tokens.size() ? tokens[k].op : std::string();
      const bool piped = prev_op == "|" || prev_op == "|&" || next_op == "|" || next_op == "|&";
      in.from_pipe = prev_op == "|" || prev_op == "|&";
      const bool own_shell = !piped && next_op != "&";
      for (const Word& w : words) read_substitutions(w, place, depth);
      if (own_shell) {
        run_command(words, 0, place, in, depth, false);
      } else {
        Place scratch = place;  // a pipeline element or a background job runs in a subshell
        run_command(words, 0, scratch, in, depth, false);
      }
      prev_op.clear();
    }
  }

  /// Interprets the simple command `words[i…]` run in `place`; `via_xargs` when more arguments
  /// arrive on its standard input.
  void run_command(const std::vector<Word>& words, size_t i, Place& place, const Stdin& in, int depth,
                   bool via_xargs) {
    std::optional<std::string> work_tree;
    while (i < words.size() && words[i].assignment) {
      const std::string& v = words[i].value;
      if (v.rfind("GIT_WORK_TREE=", 0) == 0 && !words[i].dynamic) work_tree = v.substr(14);
      ++i;
    }
    if (i >= words.size()) return;
    const Word& head = words[i];
    if (head.dynamic || head.glob) {
      // A command name that only the shell can tell may be git when "commit" is anywhere in sight
      // (`$GIT commit`, or `X="git commit"; $X`), or when a pattern follows (`/usr/bin/g?t c?mmit`).
      const bool pattern_follows =
          head.glob && std::any_of(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end(),
                                   [](const Word& w) { return w.glob || w.dynamic; });
      if (mentions_commit_ || pattern_follows) add_uncertain(place);
      return;
    }
    const std::string_view name = basename_of(head.value);
    const auto option_value = [&](size_t& j) {
      // The value of an option at words[j] given as the next word.
      ++j;
      if (j < words.size()) ++j;
    };

    if (name == "env") {
      Place local = place;
      size_t j = i + 1;
      while (j < words.size()) {
        const std::string& v = words[j].value;
        if (v == "--") {
          ++j;
          break;
        }
        if (v == "-C" || v == "--chdir") {
          if (j + 1 < words.size()) change_dir(local, words[j + 1]);
          option_value(j);
        } else if (v.rfind("--chdir=", 0) == 0 || (v.rfind("-C", 0) == 0 && v.size() > 2)) {
          Word dir = words[j];
          dir.value = v.substr(v[1] == 'C' ? 2 : 8);
          change_dir(local, dir);
          ++j;
        } else if (v == "-S" || v == "--split-string" || v.rfind("--split-string=", 0) == 0 ||
                   (v.rfind("-S", 0) == 0 && v.size() > 2)) {
          // The string is split into words and run: read it as a command line of its own.
          std::string text;
          if (v == "-S" || v == "--split-string") {
            if (j + 1 < words.size()) text = words[j + 1].value;
            option_value(j);
          } else {
            text = v.substr(v[1] == 'S' ? 2 : 15);
            ++j;
          }
          for (; j < words.size(); ++j) text += " " + shell_quote(words[j].value);
          read_script(text, local, depth + 1);
          return;
        } else if (v == "-u" || v == "--unset") {
          option_value(j);
        } else if (!v.empty() && v[0] == '-' ) {
          ++j;
        } else if (words[j].assignment) {
          if (v.rfind("GIT_WORK_TREE=", 0) == 0 && !words[j].dynamic) work_tree = v.substr(14);
          ++j;
        } else {
          break;
        }
      }
      run_with_work_tree(words, j, local, in, depth, via_xargs, work_tree);
      return;
    }
    if (name == "command" || name == "builtin") {
      size_t j = i + 1;
      while (j < words.size() && !words[j].value.empty() && words[j].value[0] == '-') {
        if (words[j].value == "--") {
          ++j;
          break;
        }
        // `command -v git` and `command -V git` only describe the command.
        if (words[j].value.find_first_of("vV") != std::string::npos) return;
        ++j;
      }
      run_with_work_tree(words, j, place, in, depth, via_xargs, work_tree);
      return;
    }
    if (name == "exec" || name == "time" || name == "nohup" || name == "nice" || name == "stdbuf" ||
        name == "timeout" || name == "chronic" || name == "ionice") {
      size_t j = i + 1;
      while (j < words.size() && words[j].value.size() > 1 && words[j].value[0] == '-') {
        const std::string& v = words[j].value;
        if (v == "--") {
          ++j;
          break;
        }
        const bool takes_value = (name == "exec" && v == "-a") || (name == "nice" && v == "-n") ||
                                 (name == "time" && (v == "-f" || v == "-o")) ||
                                 (name == "timeout" && (v == "-s" || v == "-k" || v == "--signal" ||
                                                        v == "--kill-after")) ||
                                 (name == "stdbuf" && v.size() == 2) ||
                                 (name == "ionice" && (v == "-c" || v == "-n" || v == "-p"));
        if (takes_value) {
          option_value(j);
        } else {
          ++j;
        }
      }
      if (name == "timeout" && j < words.size()) ++j;  // the duration
      run_with_work_tree(words, j, place, in, depth, via_xargs, work_tree);
      return;
    }
    if (name == "sudo" || name == "doas") {
      Place local = place;
      size_t j = i + 1;
      while (j < words.size()) {
        const std::string& v = words[j].value;
        if (v == "--") {
          ++j;
          break;
        }
        if (words[j].assignment) {
          ++j;
          continue;
        }
        if (v.size() < 2 || v[0] != '-') break;
        if (v == "-D" || v == "--chdir") {
          if (j + 1 < words.size()) change_dir(local, words[j + 1]);
          option_value(j);
        } else if (v.rfind("--chdir=", 0) == 0) {
          Word dir = words[j];
          dir.value = v.substr(8);
          change_dir(local, dir);
          ++j;
        } else if (v.rfind("--", 0) == 0) {
          const bool takes_value = v.find('=') == std::string::npos &&
                                   one_of(v, {"--user", "--group", "--host", "--prompt", "--close-from",
                                              "--role", "--type", "--other-user", "--command-timeout",
                                              "--chroot"});
          if (takes_value) {
            option_value(j);
          } else {
            ++j;
          }
        } else {
          // A cluster of short flags; the last letter may take the next word as its value.
          const char last = v.back();
          if (std::string_view("ugChprtUTRD").find(last) != std::string_view::npos) {
            option_value(j);
          } else {
            ++j;
          }
        }
      }
      run_with_work_tree(words, j, local, in, depth, via_xargs, work_tree);
      return;
    }
    if (name == "xargs") {
      size_t j = i + 1;
      while (j < words.size() && words[j].value.size() > 1 && words[j].value[0] == '-') {
        const std::string& v = words[j].value;
        if (v == "--") {
          ++j;
          break;
        }
        const bool takes_value = v.size() == 2 && std::string_view("adEILnPs").find(v[1]) != std::string_view::npos;
        const bool long_takes_value =
            v.find('=') == std::string::npos &&
            one_of(v, {"--arg-file", "--delimiter", "--max-lines", "--max-args", "--max-procs", "--max-chars",
                       "--process-slot-var"});
        if (takes_value || long_takes_value) {
          option_value(j);
        } else {
          ++j;
        }
      }
      if (j >= words.size()) return;  // runs echo
      Stdin none;
      run_with_work_tree(words, j, place, none, depth, true, work_tree);
      return;
    }
    if (one_of(name, {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash"})) {
      run_shell(words, i + 1, place, in, depth);
      return;
    }
    if (name == "eval") {
      std::string text;
      bool dynamic = false;
      for (size_t j = i + 1; j < words.size(); ++j) {
        if (!text.empty()) text += ' ';
        text += words[j].value;
        dynamic = dynamic || words[j].dynamic;
      }
      // eval runs in the current shell: its directory changes last.
      read_script(text, place, depth + 1);
      // What a variable holds is unknown; a "commit" anywhere in the command is reason to gate.
      if (dynamic && mentions_commit_) add_uncertain(place);
      return;
    }
    if (name == "cd" || name == "pushd") {
      size_t j = i + 1;
      while (j < words.size() && words[j].value.size() > 1 && words[j].value[0] == '-' && !words[j].dynamic) {
        if (words[j].value == "--") {
          ++j;
          break;
        }
        ++j;
      }
      const std::string before = place.cwd;
      const bool before_known = place.known;
      if (j >= words.size()) {
        if (name == "pushd") {
          if (!place.stack.empty()) {
            std::swap(place.cwd, place.stack.back().first);
            std::swap(place.known, place.stack.back().second);
          }
          return;
        }
        Word home;
        home.value = home_;
        change_dir(place, home);
      } else if (words[j].value == "-" && !words[j].dynamic && !words[j].quoted) {
        if (place.oldpwd) {
          place.cwd = *place.oldpwd;
        } else {
          place.known = false;
        }
      } else {
        change_dir(place, words[j]);
      }
      if (name == "pushd") place.stack.emplace_back(before, before_known);
      if (before_known) place.oldpwd = before;
      return;
    }
    if (name == "popd") {
      if (place.stack.empty()) {
        place.known = false;
      } else {
        place.cwd = place.stack.back().first;
        place.known = place.stack.back().second;
        place.stack.pop_back();
      }
      return;
    }
    if (name == "git") {
      run_git(words, i + 1, place, via_xargs, work_tree);
      return;
    }
  }

  void run_with_work_tree(const std::vector<Word>& words, size_t j, Place& place, const Stdin& in, int depth,
                          bool via_xargs, const std::optional<std::string>& work_tree) {
    if (!work_tree || j >= words.size()) {
      run_command(words, j, place, in, depth, via_xargs);
      return;
    }
    // Carry a GIT_WORK_TREE given before a wrapper on to the git command behind it.
    std::vector<Word> rest;
    Word assignment;
    assignment.value = "GIT_WORK_TREE=" + *work_tree;
    assignment.assignment = true;
    rest.push_back(std::move(assignment));
    rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(j), words.end());
    run_command(rest, 0, place, in, depth, via_xargs);
  }

  static std::string shell_quote(const std::string& text) {
    return "'" + util::replace_all(text, "'", "'\\''") + "'";
  }

  void change_dir(Place& place, const Word& target) {
    if (target.dynamic || target.glob) {
      place.known = false;
      return;
    }
    place.cwd = resolve(place.cwd, target.value);
  }

  void run_shell(const std::vector<Word>& words, size_t j, Place& place, const Stdin& in, int depth) {
    bool has_c = false;
    std::optional<size_t> operand;
    for (; j < words.size(); ++j) {
      const std::string& v = words[j].value;
      if (v == "--" || v == "-") {
        ++j;
        break;
      }
      if (v.size() > 1 && (v[0] == '-' || v[0] == '+')) {
        if (v.rfind("--", 0) == 0) {
          if (v == "--rcfile" || v == "--init-file") ++j;
          continue;
        }
        if (v.find('c') != std::string::npos && v[0] == '-') has_c = true;
        if (v.find('o') != std::string::npos || v.find('O') != std::string::npos) ++j;  // -o option-name
        continue;
      }
      break;
    }
    if (j < words.size()) operand = j;
    Place child = place;  // a new shell: its directory changes stay in it
    if (has_c) {
      if (!operand) return;
      if (words[*operand].dynamic) {
        if (mentions_commit_) add_uncertain(place);
        return;
      }
      read_script(words[*operand].value, child, depth + 1);
      return;
    }
    if (operand) return;  // a script file: the pre-commit hook remains the backstop
    if (in.script) {
      read_script(*in.script, child, depth + 1);
    } else if (in.from_pipe && mentions_commit_) {
      add_uncertain(place);
    }
  }

  void run_git(const std::vector<Word>& words, size_t j, const Place& place, bool via_xargs,
               const std::optional<std::string>& work_tree) {
    CommitCommand commit;
    commit.directory = place.cwd;
    commit.directory_known = place.known;
    std::optional<std::string> tree = work_tree;
    std::optional<Word> tree_word;
    for (; j < words.size(); ++j) {
      const Word& w = words[j];
      if (w.dynamic) {
        // `git "$X" …`: the subcommand (or an option naming a directory) is unknown.
        commit.certain = false;
        found_.push_back(std::move(commit));
        return;
      }
      const std::string& v = w.value;
      if (v == "-C") {
        if (j + 1 < words.size()) {
          const Word& dir = words[j + 1];
          if (dir.dynamic) {
            commit.directory_known = false;
          } else if (!dir.value.empty()) {
            commit.directory = resolve(commit.directory, dir.value);
          }
        }
        ++j;
      } else if (one_of(v, {"-c", "--git-dir", "--namespace", "--config-env", "--super-prefix"})) {
        ++j;
      } else if (v == "--work-tree") {
        if (j + 1 < words.size()) tree_word = words[j + 1];
        ++j;
      } else if (v.rfind("--work-tree=", 0) == 0) {
        Word t = w;
        t.value = v.substr(12);
        tree_word = t;
      } else if (one_of(v, {"-v", "--version", "-h", "--help", "--exec-path", "--html-path", "--man-path",
                            "--info-path"})) {
        return;
      } else if (!v.empty() && v[0] == '-') {
        continue;
      } else {
        break;
      }
    }
    if (j >= words.size()) return;
    const std::string& sub = words[j].value;
    if (words[j].glob) commit.certain = false;  // `git c?mmit`: whatever the pattern matches
    if (tree_word) {
      if (tree_word->dynamic) {
        commit.directory_known = false;
      } else {
        tree = tree_word->value;
      }
    }
    if (tree) commit.directory = resolve(commit.directory, *tree);
    if (sub != "commit" && commit.certain) {
      if (known_git_command(sub) || sub.empty()) return;
      commit.alias = sub;
      commit.certain = false;
    }
    commit.pathspecs_unknown = via_xargs;
    if (!read_commit_options(words, j + 1, commit)) return;
    found_.push_back(std::move(commit));
  }

  /// Reads the options and paths of `git commit`; false for a run that commits nothing
  /// (`--dry-run`, `-h`).
  static bool read_commit_options(const std::vector<Word>& words, size_t j, CommitCommand& commit) {
    bool paths_only = false;
    for (; j < words.size(); ++j) {
      const Word& w = words[j];
      const std::string& v = w.value;
      if (paths_only || v.size() < 2 || v[0] != '-' || w.dynamic) {
        if (w.dynamic || w.glob) {
          if (w.dynamic) commit.pathspecs_unknown = true;
          if (!w.dynamic) commit.pathspecs.push_back(v);
        } else if (paths_only || v != "-") {
          commit.pathspecs.push_back(v);
        }
        continue;
      }
      if (v == "--") {
        paths_only = true;
        continue;
      }
      if (v.rfind("--", 0) == 0) {
        const size_t eq = v.find('=');
        std::string_view name = std::string_view(v).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        bool negated = false;
        const LongOption* option = commit_long_option(name);
        if (option == nullptr && name.rfind("no-", 0) == 0) {
          option = commit_long_option(name.substr(3));
          negated = option != nullptr;
        }
        if (option == nullptr) continue;
        const std::string_view full = option->name;
        if (full == "all") commit.all = !negated;
        if (full == "no-verify") commit.no_verify = !negated;
        if (full == "verify") commit.no_verify = negated;
        if (full == "include") commit.include = !negated;
        if (full == "only") commit.only = !negated;
        if (full == "pathspec-from-file") commit.pathspecs_unknown = true;
        if (full == "dry-run" && !negated) return false;
        if (option->takes_value && eq == std::string::npos && !negated) ++j;
        continue;
      }
      // A cluster of short options: letters until one that takes a value (the rest of the
      // word, or else the next word).
      for (size_t k = 1; k < v.size(); ++k) {
        const char c = v[k];
        if (c == 'a') commit.all = true;
        if (c == 'n') commit.no_verify = true;
        if (c == 'i') commit.include = true;
        if (c == 'o') commit.only = true;
        if (c == 'h') return false;
        if (c == 'm' || c == 'F' || c == 'c' || c == 'C' || c == 't') {
          if (k + 1 == v.size()) ++j;
          break;
        }
        if (c == 'u' || c == 'S') break;  // an optional value, attached only
      }
    }
    return true;
  }

  std::string home_;
  bool mentions_commit_;
  std::vector<CommitCommand> found_;
};

}  // namespace

std::vector<CommitCommand> find_commits(std::string_view command, const ShellContext& context) {
  Reader reader(context, command.find("commit") != std::string_view::npos);
  Place place;
  place.cwd = normalise(std::filesystem::path(context.cwd.empty() ? "/" : context.cwd));
  reader.read_script(command, place, 0);
  return reader.take();
}

}  // namespace murkwall::agent
