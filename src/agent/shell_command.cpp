#include "agent/shell_command.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "agent/command_wrappers.hpp"
#include "agent/git_words.hpp"
#include "agent/shell_syntax.hpp"
#include "util/strings.hpp"

namespace murkwall::agent {
namespace {

// Scripts inside scripts (`bash -c`, `eval`, substitutions) are read recursively; a command that
// nests deeper than this is not followed further and counts as a possible commit.
constexpr int kMaxDepth = 24;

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

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string_view basename_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool mentions_commit(std::string_view text) { return text.find("commit") != std::string_view::npos; }

std::string shell_quote(const std::string& text) {
  std::string quoted(1, '\'');
  quoted.append(util::replace_all(text, "'", "'\\''"));
  quoted.push_back('\'');
  return quoted;
}

/// Programs that run code given on their command line or standard input.
bool is_interpreter(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"python", "node", "perl", "ruby", "php", "deno", "bun", "lua",
                                                    "Rscript", "tclsh", "osascript", "pwsh", "powershell"};
  for (std::string_view prefix : kPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return name == "nodejs" || name == "awk" || name == "gawk" || name == "expect";
}

/// What a command reads on standard input, as far as it matters here.
struct Stdin {
  std::optional<std::string> script;  ///< a here-document or here-string
  bool from_pipe = false;
};

/// Variables given to git through the environment of one simple command.
struct GitEnv {
  std::optional<Word> work_tree;
  std::optional<Word> git_dir;
};

void take_assignment(const Word& w, GitEnv& env) {
  const auto value_of = [&](size_t prefix) {
    Word v = w;
    v.value = w.value.substr(prefix);
    v.assignment = false;
    return v;
  };
  if (w.value.rfind("GIT_WORK_TREE=", 0) == 0) env.work_tree = value_of(14);
  if (w.value.rfind("GIT_DIR=", 0) == 0) env.git_dir = value_of(8);
}

class Finder {
 public:
  Finder(const ShellContext& context, bool commit_in_sight) : home_(context.home), commit_in_sight_(commit_in_sight) {}

  std::vector<GitStep> take() { return std::move(found_); }

  /// Reads `script` in `place` (changed by what the script does at its top level).
  void read_script(std::string_view script, Place& place, int depth) {
    if (depth > kMaxDepth) {
      if (mentions_commit(script)) add_doubt(place, "commands nested too deeply to follow");
      return;
    }
    const SyntaxTree tree = parse_script(script, home_, depth);
    const Place start = place;
    walk(tree.root, place, Stdin{}, depth);
    if (tree.too_deep) {
      add_doubt(start, "commands nested too deeply to follow");
    } else if ((tree.incomplete || tree.malformed) && mentions_commit(script)) {
      // A shell would refuse it, but what it was meant to run is unclear.
      add_doubt(start, "a command line that does not parse");
    }
  }

 private:
  void add_doubt(const Place& place, std::string reason) {
    GitStep step;
    step.kind = StepKind::Doubt;
    step.directory = place.cwd;
    step.directory_known = place.known;
    step.reason = std::move(reason);
    found_.push_back(std::move(step));
  }

  void read_substitutions(const std::vector<std::string>& scripts, const Place& place, int depth) {
    for (const std::string& script : scripts) {
      Place inner = place;  // a substitution runs in a subshell
      read_script(script, inner, depth + 1);
    }
  }

  void walk(const Node& node, Place& place, const Stdin& in, int depth) {
    switch (node.kind) {
      case Node::Kind::List: return walk_list(node, place, in, depth);
      case Node::Kind::Pipeline: return walk_pipeline(node, place, in, depth);
      case Node::Kind::Simple: return walk_simple(node, place, in, depth);
      case Node::Kind::Subshell:
      case Node::Kind::Function: {
        Place inner = place;  // a subshell, or a body read once where it is defined
        for (const Node& child : node.children) walk(child, inner, in, depth);
        return;
      }
      default:
        // And-or lists, groups, conditions, loop and case bodies: in order, in the current shell.
        for (const Word& w : node.words) read_substitutions(w.substitutions, place, depth);
        for (const Node& child : node.children) walk(child, place, in, depth);
    }
  }

  void walk_list(const Node& node, Place& place, const Stdin& in, int depth) {
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (i < node.ops.size() && node.ops[i] == "&") {
        Place job = place;  // a background job runs in a subshell
        walk(node.children[i], job, in, depth);
      } else {
        walk(node.children[i], place, in, depth);
      }
    }
  }

  void walk_pipeline(const Node& node, Place& place, const Stdin& in, int depth) {
    if (node.children.size() == 1) return walk(node.children[0], place, in, depth);
    for (size_t i = 0; i < node.children.size(); ++i) {
      Place element = place;  // every element of a pipeline runs in a subshell
      Stdin piped = in;
      if (i > 0) piped = Stdin{std::nullopt, true};
      walk(node.children[i], element, piped, depth);
    }
  }

  void walk_simple(const Node& node, Place& place, const Stdin& outer, int depth) {
    Stdin in = outer;
    for (const Redirect& r : node.redirects) {
      read_substitutions(r.target.substitutions, place, depth);
      read_substitutions(r.input_substitutions, place, depth);
      if (r.feeds_input) in.script = r.input;
    }
    for (const Word& w : node.words) read_substitutions(w.substitutions, place, depth);
    run_simple(node.words, place, in, depth);
  }

  /// Interprets one simple command run in `place`. Wrappers are peeled off in a loop.
  void run_simple(std::vector<Word> words, Place& place, Stdin in, int depth) {
    GitEnv env;
    Place local;
    Place* where = &place;
    bool via_xargs = false;
    size_t i = 0;
    while (true) {
      while (i < words.size() && words[i].assignment) take_assignment(words[i++], env);
      if (i >= words.size()) return;
      const Word& head = words[i];
      if (head.dynamic || head.glob) return unknown_command(words, i, *where);
      const std::string_view name = basename_of(head.value);
      const Wrapper* wrapper = find_wrapper(name);
      if (wrapper == nullptr) {
        if (name == "find") {
          if (!find_exec(words, i, *where)) return;
          i = 0;
          via_xargs = true;
          continue;
        }
        return run_named(words, i, *where, in, depth, via_xargs, env);
      }
      WrapperUse use = read_wrapper(*wrapper, words, i);
      if (use.describe_only) return;
      if (where == &place && wrapper->name != "command" && wrapper->name != "builtin") {
        local = place;  // another program runs the command: its directory changes stay there
        where = &local;
      }
      for (const Word& w : use.assignments) take_assignment(w, env);
      if (use.directory) change_dir(*where, *use.directory);
      if (wrapper->effect == WrapperEffect::Xargs) {
        via_xargs = true;
        in = Stdin{};
      }
      if (use.split || wrapper->effect == WrapperEffect::JoinRest) {
        return read_joined(use.split, words, use.next, *where, depth);
      }
      i = use.next;
    }
  }

  /// `find … -exec cmd … ;`: replaces `words` with the command run for each file (its file names
  /// unknown); false when find runs none.
  static bool find_exec(std::vector<Word>& words, size_t i, const Place&) {
    for (size_t j = i + 1; j < words.size(); ++j) {
      if (!one_of(words[j].value, {"-exec", "-execdir", "-ok", "-okdir"}) || words[j].quoted) continue;
      size_t end = j + 1;
      while (end < words.size() && words[end].value != ";" && words[end].value != "+") ++end;
      words = std::vector<Word>(words.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                                words.begin() + static_cast<std::ptrdiff_t>(end));
      // The file names find puts in place of "{}" are unknown here.
      for (Word& w : words) w.dynamic = w.dynamic || w.value.find("{}") != std::string::npos;
      return true;
    }
    return false;
  }

  /// `env -S 'text' …` or `watch cmd …`: the text (with the words after it) is a command line.
  void read_joined(const std::optional<std::string>& split, const std::vector<Word>& words, size_t j, Place& place,
                   int depth) {
    std::string text = split.value_or("");
    bool dynamic = false;
    for (; j < words.size(); ++j) {
      text += (text.empty() ? "" : " ") + (split ? shell_quote(words[j].value) : words[j].value);
      dynamic = dynamic || words[j].dynamic;
    }
    read_script(text, place, depth + 1);
    if (dynamic && commit_in_sight_) add_doubt(place, "a command built from variables");
  }

  /// A command name that only the shell can tell (`$GIT commit`, `/usr/bin/g?t c?mmit`): it may be
  /// git when "commit" is anywhere in sight, or when a pattern follows.
  void unknown_command(const std::vector<Word>& words, size_t i, const Place& place) {
    const Word& head = words[i];
    const bool pattern_follows = head.glob && std::any_of(words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                          words.end(), [](const Word& w) { return w.glob || w.dynamic; });
    if (commit_in_sight_ || pattern_follows) add_doubt(place, "a command name built from variables or patterns");
  }

  /// A command that is no wrapper, by name.
  void run_named(const std::vector<Word>& words, size_t i, Place& place, const Stdin& in, int depth, bool via_xargs,
                 const GitEnv& env) {
    const std::string_view name = basename_of(words[i].value);
    if (one_of(name, {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "busybox"})) {
      return run_shell(words, i + 1, place, in, depth);
    }
    if (name == "eval") return run_eval(words, i, place, depth);
    if (name == "cd" || name == "pushd") return run_cd(words, i, place);
    if (name == "popd") return run_popd(place);
    if (name == "git") return run_git(words, i + 1, place, via_xargs, env);
    if (name == "make" || name == "gmake") return run_make(words, i, place);
    if (is_interpreter(name)) return run_interpreter(words, i, place, in);
  }

  void run_eval(const std::vector<Word>& words, size_t i, Place& place, int depth) {
    std::string text;
    bool dynamic = false;
    for (size_t j = i + 1; j < words.size(); ++j) {
      if (!text.empty()) text += ' ';
      text += words[j].value;
      dynamic = dynamic || words[j].dynamic;
    }
    // eval runs in the current shell: its directory changes last.
    read_script(text, place, depth + 1);
    if (dynamic && commit_in_sight_) add_doubt(place, "eval of a command built from variables");
  }

  void run_cd(const std::vector<Word>& words, size_t i, Place& place) {
    const bool pushd = basename_of(words[i].value) == "pushd";
    size_t j = i + 1;
    while (j < words.size() && words[j].value.size() > 1 && words[j].value[0] == '-' && !words[j].dynamic) {
      if (words[j++].value == "--") break;
    }
    const std::string before = place.cwd;
    const bool before_known = place.known;
    if (j >= words.size()) {
      if (!pushd) {
        Word home;
        home.value = home_;
        change_dir(place, home);
      } else if (!place.stack.empty()) {
        std::swap(place.cwd, place.stack.back().first);
        std::swap(place.known, place.stack.back().second);
        return;
      } else {
        return;
      }
    } else if (words[j].value == "-" && !words[j].dynamic && !words[j].quoted) {
      if (place.oldpwd) {
        place.cwd = *place.oldpwd;
      } else {
        place.known = false;
      }
    } else {
      change_dir(place, words[j]);
    }
    if (pushd) place.stack.emplace_back(before, before_known);
    if (before_known) place.oldpwd = before;
  }

  static void run_popd(Place& place) {
    if (place.stack.empty()) {
      place.known = false;
      return;
    }
    place.cwd = place.stack.back().first;
    place.known = place.stack.back().second;
    place.stack.pop_back();
  }

  static void change_dir(Place& place, const Word& target) {
    if (target.dynamic || target.glob) {
      place.known = false;
      return;
    }
    place.cwd = resolve(place.cwd, target.value);
  }

  void run_shell(const std::vector<Word>& words, size_t j, Place& place, const Stdin& in, int depth) {
    bool has_c = false;
    for (; j < words.size(); ++j) {
      const std::string& v = words[j].value;
      if (v == "--" || v == "-") {
        ++j;
        break;
      }
      if (v.size() < 2 || (v[0] != '-' && v[0] != '+')) break;
      if (v.rfind("--", 0) == 0) {
        if (v == "--rcfile" || v == "--init-file") ++j;
        continue;
      }
      if (v.find('c') != std::string::npos && v[0] == '-') has_c = true;
      if (v.find('o') != std::string::npos || v.find('O') != std::string::npos) ++j;  // -o option-name
    }
    Place child = place;  // a new shell: its directory changes stay in it
    if (has_c) {
      if (j >= words.size()) return;
      if (!words[j].dynamic) return read_script(words[j].value, child, depth + 1);
      if (commit_in_sight_) add_doubt(place, "a shell given a script built from variables");
      return;
    }
    if (j < words.size()) return;  // a script file: the pre-commit hook remains the backstop
    if (in.script) {
      read_script(*in.script, child, depth + 1);
    } else if (in.from_pipe && commit_in_sight_) {
      add_doubt(place, "a shell reading its script from a pipe");
    }
  }

  /// `python -c …`, `node -e …`, `perl -e …` and the like: code that mentions commit may run it.
  void run_interpreter(const std::vector<Word>& words, size_t i, const Place& place, const Stdin& in) {
    bool mentions = in.script && mentions_commit(*in.script);
    for (size_t j = i + 1; j < words.size() && !mentions; ++j) mentions = mentions_commit(words[j].value);
    if (mentions || (in.from_pipe && commit_in_sight_)) add_doubt(place, "code given to an interpreter");
  }

  /// `make`: its recipes may commit; in doubt when its makefile says so (decided by the hook).
  void run_make(const std::vector<Word>& words, size_t i, const Place& place) {
    GitStep step;
    step.kind = StepKind::Doubt;
    step.make = true;
    step.reason = "a make recipe";
    Place at = place;
    for (size_t j = i + 1; j < words.size(); ++j) {
      const std::string& v = words[j].value;
      const bool takes = v == "-f" || v == "-C" || v == "--file" || v == "--directory" || v == "--makefile";
      if (!takes && v.rfind("-f", 0) != 0 && v.rfind("-C", 0) != 0) continue;
      const Word value = takes && j + 1 < words.size() ? words[++j] : words[j];
      Word target = value;
      if (!takes) target.value = v.substr(2);
      if (v.rfind("-C", 0) == 0 || v == "--directory") {
        change_dir(at, target);
      } else {
        step.args.push_back(target.value);
        step.args_unknown = step.args_unknown || target.dynamic;
      }
    }
    step.directory = at.cwd;
    step.directory_known = at.known;
    found_.push_back(std::move(step));
  }

  void run_git(const std::vector<Word>& words, size_t j, const Place& place, bool via_xargs, const GitEnv& env);
  /// The step of the subcommand at `words[j]`, by what it does to the next commit.
  void add_git_step(GitStep step, const std::vector<Word>& words, size_t j, bool via_xargs, bool inline_alias);

  std::string home_;
  bool commit_in_sight_;
  std::vector<GitStep> found_;
};

/// The global options of one git command line, read up to the subcommand.
struct GitGlobals {
  std::string directory;
  bool directory_known = true;
  std::optional<Word> work_tree;
  std::optional<Word> git_dir;
  bool inline_alias = false;  ///< `-c alias.*=…` or `--config-env=alias.*=…`
  bool nothing_runs = false;  ///< `--version`, `--help` and the like
  size_t subcommand = 0;      ///< the index of the subcommand's word
};

/// The value of an option at `words[j]` written as "--name=value" or as the next word.
std::optional<Word> option_value(const std::vector<Word>& words, size_t& j, std::string_view name) {
  const std::string& v = words[j].value;
  if (v.size() > name.size() && v.compare(0, name.size(), name) == 0 && v[name.size()] == '=') {
    Word w = words[j];
    w.value = v.substr(name.size() + 1);
    return w;
  }
  if (j + 1 >= words.size()) return std::nullopt;
  return words[++j];
}

bool names_alias(const Word& w) {
  const std::string lower = util::ascii_lower(w.value);
  return w.dynamic || lower.rfind("alias.", 0) == 0;
}

GitGlobals read_git_globals(const std::vector<Word>& words, size_t j, const Place& place, const GitEnv& env) {
  GitGlobals g{place.cwd, place.known, env.work_tree, env.git_dir, false, false, 0};
  for (; j < words.size(); ++j) {
    const Word& w = words[j];
    const std::string& v = w.value;
    if (w.dynamic || v.empty() || v[0] != '-') break;
    if (v == "-C") {
      if (j + 1 < words.size()) {
        const Word& dir = words[++j];
        if (dir.dynamic) g.directory_known = false;
        if (!dir.dynamic && !dir.value.empty()) g.directory = resolve(g.directory, dir.value);
      }
    } else if (v == "-c" || v.rfind("--config-env", 0) == 0) {
      const auto value = option_value(words, j, "--config-env");
      if (value && names_alias(*value)) g.inline_alias = true;
    } else if (v.rfind("--git-dir", 0) == 0) {
      g.git_dir = option_value(words, j, "--git-dir");
    } else if (v.rfind("--work-tree", 0) == 0) {
      g.work_tree = option_value(words, j, "--work-tree");
    } else if (one_of(v, {"--namespace", "--super-prefix"})) {
      ++j;
    } else if (one_of(v, {"-v", "--version", "-h", "--help", "--html-path", "--man-path", "--info-path"}) ||
               v == "--exec-path") {
      g.nothing_runs = true;
      return g;
    }
  }
  g.subcommand = j;
  if (g.work_tree) {
    if (g.work_tree->dynamic) g.directory_known = false;
    if (!g.work_tree->dynamic) g.directory = resolve(g.directory, g.work_tree->value);
  }
  return g;
}

void Finder::run_git(const std::vector<Word>& words, size_t j, const Place& place, bool via_xargs,
                     const GitEnv& env) {
  const GitGlobals g = read_git_globals(words, j, place, env);
  if (g.nothing_runs) return;
  GitStep step;
  step.directory = g.directory;
  step.directory_known = g.directory_known;
  if (g.git_dir) step.git_dir = g.git_dir->dynamic ? std::string("?") : resolve(place.cwd, g.git_dir->value);
  step.commit.directory = g.directory;
  step.commit.directory_known = g.directory_known;
  j = g.subcommand;
  if (j >= words.size()) {
    // `xargs git`: the subcommand itself comes from standard input.
    if (!via_xargs) return;
    step.reason = "git run by xargs with its subcommand from standard input";
    found_.push_back(std::move(step));
    return;
  }
  add_git_step(std::move(step), words, j, via_xargs, g.inline_alias);
}

void Finder::add_git_step(GitStep step, const std::vector<Word>& words, size_t j, bool via_xargs,
                          bool inline_alias) {
  const Word& sub = words[j];
  if (sub.dynamic || sub.glob) {
    // `git "$X" …`, `git c?mmit`: the subcommand is unknown.
    step.kind = StepKind::Commit;
    step.commit.certain = false;
    found_.push_back(std::move(step));
    return;
  }
  switch (git_role(sub.value)) {
    case GitRole::Commit:
      step.kind = StepKind::Commit;
      step.commit.pathspecs_unknown = via_xargs;
      if (read_commit_options(words, j + 1, step.commit)) found_.push_back(std::move(step));
      return;
    case GitRole::IndexChange:
    case GitRole::Incoming:
      step.kind = git_role(sub.value) == GitRole::Incoming ? StepKind::Incoming : StepKind::IndexChange;
      step.subcommand = sub.value;
      step.args_unknown = via_xargs;
      for (size_t k = j + 1; k < words.size(); ++k) {
        if (!words[k].dynamic) step.args.push_back(words[k].value);
        step.args_unknown = step.args_unknown || words[k].dynamic;
      }
      found_.push_back(std::move(step));
      return;
    case GitRole::MovesRef:
      step.reason = "git update-ref, which can move the branch to any commit";
      found_.push_back(std::move(step));
      return;
    case GitRole::Other:
      return;
    case GitRole::Unknown:
      if (inline_alias) {
        step.reason = "an alias defined on the command line";
      } else {
        step.kind = StepKind::Commit;
        step.commit.certain = false;
        step.commit.alias = sub.value;
      }
      found_.push_back(std::move(step));
      return;
  }
}

}  // namespace

std::vector<GitStep> find_git_steps(std::string_view command, const ShellContext& context) {
  Finder finder(context, mentions_commit(command));
  Place place;
  place.cwd = normalise(std::filesystem::path(context.cwd.empty() ? "/" : context.cwd));
  finder.read_script(command, place, 0);
  return finder.take();
}

std::vector<CommitCommand> find_commits(std::string_view command, const ShellContext& context) {
  std::vector<CommitCommand> commits;
  for (GitStep& step : find_git_steps(command, context)) {
    if (step.kind == StepKind::Commit) {
      commits.push_back(std::move(step.commit));
    } else if (step.kind == StepKind::Doubt) {
      CommitCommand doubt;
      doubt.directory = step.directory;
      doubt.directory_known = step.directory_known;
      doubt.certain = false;
      commits.push_back(std::move(doubt));
    }
  }
  return commits;
}

}  // namespace murkwall::agent
