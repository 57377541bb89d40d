/*
 * Parses the lexer's tokens by recursive descent, from list to and-or to pipeline to command;
 * compound commands call back into `parse_list` with a Stop that says which word or operator ends
 * the inner list. Errors never stop the parse: a missing reserved word or a token out of place
 * sets `malformed`, and parsing goes on past it. Commands nested past kMaxParseDepth set
 * `too_deep` and drop the rest of the tokens. The lexer's `incomplete` and `too_deep` flags are
 * carried into the tree. `describe_tree` turns a tree into compact parenthesised text.
 */
#include "agent/shell_syntax.hpp"

#include <algorithm>
#include <initializer_list>

namespace murkwall::agent {
namespace {

/// Where a list ends: one of `words` (reserved words at a command's start), a ")" when `paren`,
/// or a case item's terminator when `case_item`.
struct Stop {
  // `parse_list` checks the Stop only where a command could start, so these words end a list only
  // in that position.
  std::initializer_list<std::string_view> words = {};
  bool paren = false;
  bool case_item = false;
};

bool is_case_terminator(std::string_view op) { return op == ";;" || op == ";&" || op == ";;&"; }

/// Reserved words that close a compound command: out of place anywhere else.
bool is_closing_word(const Word& w) {
  // Each of these words may appear only where the parser expects it as a closer. Met at the start
  // of a command, it is skipped as stray.
  for (const std::string_view word : {"then", "elif", "else", "fi", "do", "done", "esac", "}"}) {
    if (w.is_plain(word)) return true;
  }
  return false;
}

class Parser {
 public:
  explicit Parser(Lexed lexed) : lexed_(std::move(lexed)) {}

  // Whatever is left after the top-level list is parsed again, and its commands and separators are
  // appended to the root, so no token is left unread.
  SyntaxTree run() {
    SyntaxTree tree;
    tree.root = parse_list(Stop{});
    while (pos_ < tokens().size()) {
      // Only stray closers can stop the top-level list early.
      tree_.malformed = true;
      ++pos_;
      Node more = parse_list(Stop{});
      for (Node& child : more.children) tree.root.children.push_back(std::move(child));
      for (std::string& op : more.ops) tree.root.ops.push_back(std::move(op));
    }
    // The tree is marked incomplete or too deep when either the lexer or the parser found it so.
    tree.incomplete = lexed_.incomplete;
    tree.malformed = tree_.malformed;
    tree.too_deep = tree_.too_deep || lexed_.too_deep;
    return tree;
  }

 private:
  const std::vector<Token>& tokens() const { return lexed_.tokens; }
  bool at_end() const { return pos_ >= tokens().size(); }
  const Token& peek() const { return tokens()[pos_]; }
  bool at_op(std::string_view op) const {
    return !at_end() && peek().kind == Token::Kind::Op && peek().op == op;
  }
  bool at_word(std::string_view word) const {
    return !at_end() && peek().kind == Token::Kind::Word && peek().word.is_plain(word);
  }
  void skip_newlines() {
    while (at_op("\n")) ++pos_;
  }
  // A missing reserved word is recorded but not consumed, so `if a; b; fi`, which lacks `then`,
  // still yields a tree with `b` in it.
  void expect(std::string_view word) {
    if (at_word(word)) {
      ++pos_;
    } else {
      tree_.malformed = true;
    }
  }

  // The only operators that stop a list are ")" inside a subshell and the case terminators inside
  // a case item. "esac" always ends a case item, so a last item with no `;;` still closes.
  bool at_stop(const Stop& stop) const {
    if (at_end()) return true;
    const Token& t = peek();
    if (t.kind == Token::Kind::Op) {
      return (stop.paren && t.op == ")") || (stop.case_item && is_case_terminator(t.op));
    }
    if (t.kind != Token::Kind::Word) return false;
    if (stop.case_item && t.word.is_plain("esac")) return true;
    return std::any_of(stop.words.begin(), stop.words.end(), [&](std::string_view w) { return t.word.is_plain(w); });
  }

  /// True when the next token can start no command here: it is skipped as malformed.
  bool skip_stray() {
    // "(" is not stray, because it opens a subshell. Any other operator at the start of a command
    // is skipped, so `; git commit` still yields the git command.
    const Token& t = peek();
    const bool stray = (t.kind == Token::Kind::Op && t.op != "(") || (t.kind == Token::Kind::Word &&
                                                                      is_closing_word(t.word));
    if (!stray) return false;
    tree_.malformed = true;
    ++pos_;
    return true;
  }

  // `ops[i]` is the separator after `children[i]`, or empty when there is none, so both vectors
  // always have the same size.
  Node parse_list(const Stop& stop) {
    Node list;
    list.kind = Node::Kind::List;
    while (true) {
      skip_newlines();
      if (at_stop(stop)) break;
      if (skip_stray()) continue;
      const size_t before = pos_;
      list.children.push_back(parse_and_or());
      std::string op;
      if (at_op(";") || at_op("&") || at_op("\n")) op = tokens()[pos_++].op;
      list.ops.push_back(std::move(op));
      // If no token was taken, one is skipped so that the loop cannot stall.
      if (pos_ == before) ++pos_;  // always move on
    }
    return list;
  }

  Node parse_and_or() {
    Node node;
    node.kind = Node::Kind::AndOr;
    node.children.push_back(parse_pipeline());
    while (at_op("&&") || at_op("||")) {
      node.ops.push_back(tokens()[pos_++].op);
      // A newline is allowed after `&&` and `||`, as bash allows.
      skip_newlines();
      node.children.push_back(parse_pipeline());
    }
    return node;
  }

  Node parse_pipeline() {
    Node node;
    node.kind = Node::Kind::Pipeline;
    // Each "!" flips the negation, so `! ! cmd` is not negated.
    while (at_word("!")) {
      node.negated = !node.negated;
      ++pos_;
    }
    node.children.push_back(parse_command());
    while (at_op("|") || at_op("|&")) {
      node.ops.push_back(tokens()[pos_++].op);
      skip_newlines();
      node.children.push_back(parse_command());
    }
    return node;
  }

  Node parse_command() {
    // `depth_` counts nested commands. Past the limit, an empty simple command is returned and the
    // cursor jumps to the end, so the whole remainder is dropped.
    if (depth_ >= kMaxParseDepth) {
      tree_.too_deep = true;
      pos_ = tokens().size();
      return Node{Node::Kind::Simple, {}, {}, {}, {}, false};
    }
    ++depth_;
    Node node = parse_command_body();
    --depth_;
    return node;
  }

  Node parse_command_body() {
    if (at_op("(")) {
      ++pos_;
      return compound(Node::Kind::Subshell, {parse_list(Stop{{}, true})}, ")");
    }
    if (at_end() || peek().kind != Token::Kind::Word) return parse_simple();
    const Word& w = peek().word;
    // "{" comes from the lexer as a word, so a group is recognised by its text here.
    if (w.is_plain("{")) {
      ++pos_;
      return compound(Node::Kind::Group, {parse_list(Stop{{"}"}})}, "}");
    }
    if (w.is_plain("if")) return parse_if();
    if (w.is_plain("while") || w.is_plain("until")) return parse_loop();
    if (w.is_plain("for") || w.is_plain("select")) return parse_for();
    if (w.is_plain("case")) return parse_case();
    if (w.is_plain("function")) return parse_function_keyword();
    if (w.is_plain("[[")) return parse_test();
    return parse_simple();
  }

  /// A compound command of `kind` with `children`, closed by `closer` (")" or a word), then its
  /// redirections.
  Node compound(Node::Kind kind, std::vector<Node> children, std::string_view closer) {
    Node node;
    node.kind = kind;
    node.children = std::move(children);
    if (closer == ")") {
      if (at_op(")")) {
        ++pos_;
      } else {
        tree_.malformed = true;
      }
    } else {
      expect(closer);
    }
    read_redirects(node);
    return node;
  }

  // The children alternate between a condition and a body, with the else body last when it is
  // present. For example, `if a; then b; elif c; then d; else e; fi` gives 5 children: a, b, c, d,
  // e.
  Node parse_if() {
    ++pos_;
    std::vector<Node> parts;
    parts.push_back(parse_list(Stop{{"then"}}));
    expect("then");
    parts.push_back(parse_list(Stop{{"elif", "else", "fi"}}));
    while (at_word("elif")) {
      ++pos_;
      parts.push_back(parse_list(Stop{{"then"}}));
      expect("then");
      parts.push_back(parse_list(Stop{{"elif", "else", "fi"}}));
    }
    if (at_word("else")) {
      ++pos_;
      parts.push_back(parse_list(Stop{{"fi"}}));
    }
    return compound(Node::Kind::If, std::move(parts), "fi");
  }

  Node parse_loop() {
    // The children are the condition and then the body.
    const Node::Kind kind = peek().word.value == "while" ? Node::Kind::While : Node::Kind::Until;
    ++pos_;
    std::vector<Node> parts;
    parts.push_back(parse_list(Stop{{"do"}}));
    expect("do");
    parts.push_back(parse_list(Stop{{"done"}}));
    return compound(kind, std::move(parts), "done");
  }

  Node parse_for() {
    // For `for f in a b; do`, the words are f, a and b; the word "in" and the operators are
    // dropped. For `for ((…))`, the first token is an operator, so only the words between the
    // parentheses are kept.
    ++pos_;
    Node header;
    if (!at_end() && peek().kind == Token::Kind::Word) header.words.push_back(tokens()[pos_++].word);
    // `for ((…))` and the item list: everything up to "do" that is a word is kept.
    while (!at_end() && !at_word("do")) {
      if (peek().kind == Token::Kind::Word && !peek().word.is_plain("in")) header.words.push_back(peek().word);
      ++pos_;
    }
    expect("do");
    Node node = compound(Node::Kind::For, {parse_list(Stop{{"done"}})}, "done");
    node.words = std::move(header.words);
    return node;
  }

  Node parse_case() {
    // `words[0]` is the subject, followed by the patterns of all items in one flat run, with one
    // child list per item. A pattern's word therefore cannot be matched to its item by index.
    ++pos_;
    Node node;
    node.kind = Node::Kind::Case;
    if (!at_end() && peek().kind == Token::Kind::Word) node.words.push_back(tokens()[pos_++].word);
    skip_newlines();
    expect("in");
    while (true) {
      skip_newlines();
      if (at_end() || at_word("esac")) break;
      read_patterns(node);
      node.children.push_back(parse_list(Stop{{}, false, true}));
      if (!at_end() && peek().kind == Token::Kind::Op && is_case_terminator(peek().op)) ++pos_;
    }
    expect("esac");
    read_redirects(node);
    return node;
  }

  /// The patterns of one case item, "(a|b)" or "a|b)", kept as words of the case node.
  void read_patterns(Node& node) {
    // "|" between patterns is an operator token, so each alternative, as in `(a|b)`, becomes a
    // separate word.
    if (at_op("(")) ++pos_;
    while (!at_end() && !at_op(")")) {
      if (peek().kind == Token::Kind::Word) node.words.push_back(peek().word);
      ++pos_;
    }
    if (at_op(")")) ++pos_;
  }

  Node parse_function_keyword() {
    // Accepts both `function name () body` and `function name body`.
    ++pos_;
    Node node;
    node.kind = Node::Kind::Function;
    if (!at_end() && peek().kind == Token::Kind::Word) node.words.push_back(tokens()[pos_++].word);
    if (at_op("(") && pos_ + 1 < tokens().size() && tokens()[pos_ + 1].kind == Token::Kind::Op &&
        tokens()[pos_ + 1].op == ")") {
      pos_ += 2;
    }
    skip_newlines();
    node.children.push_back(parse_command());
    return node;
  }

  /// `[[ … ]]`: a simple command of its words (operators inside it are not command separators).
  Node parse_test() {
    // Operator and redirection tokens inside `[[ … ]]` are dropped, but the words after them are
    // kept. The closing `]]` is kept as a word.
    Node node;
    node.kind = Node::Kind::Simple;
    while (!at_end()) {
      const Token& t = tokens()[pos_++];
      if (t.kind == Token::Kind::Word) node.words.push_back(t.word);
      if (t.kind == Token::Kind::Word && t.word.is_plain("]]")) break;
    }
    read_redirects(node);
    return node;
  }

  Node parse_simple() {
    Node node;
    node.kind = Node::Kind::Simple;
    // Words and redirections may come in any order until an operator. Each redirection takes its
    // target word, so that word never becomes an argument.
    while (!at_end() && peek().kind != Token::Kind::Op) {
      if (peek().kind == Token::Kind::Redirect) {
        read_redirect(node);
      } else {
        node.words.push_back(tokens()[pos_++].word);
      }
    }
    // NAME ( ) compound-command: a function definition.
    const bool one_name = node.words.size() == 1 && !node.words[0].assignment && node.redirects.empty();
    // Only a single word that is not an assignment, with no redirection, followed by "()" starts a
    // function definition such as `f() { …; }`.
    if (one_name && at_op("(") && pos_ + 1 < tokens().size() && tokens()[pos_ + 1].kind == Token::Kind::Op &&
        tokens()[pos_ + 1].op == ")") {
      pos_ += 2;
      skip_newlines();
      Node function;
      function.kind = Node::Kind::Function;
      function.words = std::move(node.words);
      function.children.push_back(parse_command());
      return function;
    }
    return node;
  }

  void read_redirects(Node& node) {
    while (!at_end() && peek().kind == Token::Kind::Redirect) read_redirect(node);
  }

  void read_redirect(Node& node) {
    // A here-document supplies its body as input and its delimiter as the target. A here-string
    // supplies its target plus a newline: `bash <<< 'git commit'` gives "git commit\n". When no
    // word follows the operator, the target stays empty.
    const Token& t = tokens()[pos_++];
    Redirect r;
    r.op = t.op;
    if (t.heredoc >= 0) {
      const Heredoc& doc = lexed_.heredocs[static_cast<size_t>(t.heredoc)];
      r.feeds_input = true;
      r.input = doc.body;
      r.input_substitutions = doc.substitutions;
      r.target.value = doc.delimiter;
    } else if (!at_end() && peek().kind == Token::Kind::Word) {
      r.target = tokens()[pos_++].word;
      if (r.op == "<<<") {
        r.feeds_input = true;
        r.input = r.target.value + "\n";
      }
    }
    node.redirects.push_back(std::move(r));
  }

  Lexed lexed_;
  size_t pos_ = 0;
  int depth_ = 0;
  SyntaxTree tree_;  ///< only its flags are used while parsing
};

// A trailing "$" marks a value that is not fully known: the word `a$X` prints as `a$`, and `$X`
// alone prints as `$`.
void describe_word(const Word& w, std::string& out) {
  out += w.value;
  if (w.dynamic) out += '$';
}

void describe_into(const Node& node, std::string& out);

void describe_children(const Node& node, std::string& out, bool with_ops) {
  for (size_t i = 0; i < node.children.size(); ++i) {
    out += ' ';
    describe_into(node.children[i], out);
    // ";" and newline separators are left out of the text, while "&" is shown.
    if (with_ops && i < node.ops.size() && !node.ops[i].empty() && node.ops[i] != ";" && node.ops[i] != "\n") {
      out += ' ' + node.ops[i];
    }
  }
}

void describe_simple(const Node& node, std::string& out) {
  out += "(simple";
  for (const Word& w : node.words) {
    out += ' ';
    describe_word(w, out);
  }
  for (const Redirect& r : node.redirects) {
    out += ' ' + r.op;
    describe_word(r.target, out);
  }
  out += ')';
}

void describe_joined(const Node& node, std::string_view name, std::string& out) {
  out += '(' + std::string(name);
  if (node.negated) out += " !";
  for (size_t i = 0; i < node.children.size(); ++i) {
    // Each operator goes between the two children it joins: `a && b` prints as `(and-or (simple a)
    // && (simple b))`.
    if (i > 0 && i - 1 < node.ops.size()) out += ' ' + node.ops[i - 1];
    out += ' ';
    describe_into(node.children[i], out);
  }
  out += ')';
}

std::string_view kind_name(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::Subshell: return "subshell";
    case Node::Kind::Group: return "group";
    case Node::Kind::If: return "if";
    case Node::Kind::While: return "while";
    case Node::Kind::Until: return "until";
    case Node::Kind::For: return "for";
    case Node::Kind::Case: return "case";
    case Node::Kind::Function: return "function";
    default: return "list";
  }
}

// An and-or or an unnegated pipeline with a single child prints as that child. For example, the
// script `git commit >log` prints as `(list (simple git commit >log))`.
void describe_into(const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::Simple: return describe_simple(node, out);
    case Node::Kind::AndOr:
      if (node.children.size() == 1) return describe_into(node.children[0], out);
      return describe_joined(node, "and-or", out);
    case Node::Kind::Pipeline:
      if (node.children.size() == 1 && !node.negated) return describe_into(node.children[0], out);
      return describe_joined(node, "pipe", out);
    default: break;
  }
  out += '(' + std::string(kind_name(node.kind));
  for (const Word& w : node.words) {
    out += ' ';
    describe_word(w, out);
  }
  describe_children(node, out, node.kind == Node::Kind::List);
  for (const Redirect& r : node.redirects) {
    out += ' ' + r.op;
    describe_word(r.target, out);
  }
  out += ')';
}

}  // namespace

// `depth` is the number of substitutions already around `script`; it is passed to the lexer to
// enforce kMaxLexDepth.
SyntaxTree parse_script(std::string_view script, std::string_view home, int depth) {
  return Parser(lex_script(script, home, depth)).run();
}

// Renders `node` with the same rules as `describe_into`, starting from an empty string.
std::string describe_tree(const Node& node) {
  std::string out;
  describe_into(node, out);
  return out;
}

}  // namespace murkwall::agent
