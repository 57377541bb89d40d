#include "agent/commit_gate.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "agent/gate_call.hpp"
#include "agent/index_replay.hpp"
#include "config/config.hpp"
#include "git/git.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"
#include "util/temp_dir.hpp"

namespace murkwall::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommitBlocked =
    "murkwall: commit blocked \xE2\x80\x94 fix the violations above, stage the fixes and commit again (never bypass "
    "the gate with --no-verify)";

/// One repository met by the command, and the command's index in it so far.
struct Repo {
  fs::path root;
  fs::path config;
  std::optional<util::TempDir> scratch;  ///< holds the scratch index files
  std::optional<fs::path> state;         ///< the index as the command has changed it; nothing: unchanged
  bool all_in_doubt = false;             ///< an index change that named no paths was not followed
  std::vector<std::string> doubt_paths;  ///< root-relative paths of index changes not followed
  std::string recipe;                    ///< the index changes applied so far
  std::set<std::string> gated;           ///< index recipes gated already
};

/// Whether `file` exists and mentions `word`.
bool file_mentions(const fs::path& file, std::string_view word) {
  const auto text = util::read_file(file);
  return text.ok() && text->find(word) != std::string::npos;
}

/// The work tree of the git directory `git_dir`: its `core.worktree`, else the folder holding a
/// ".git" directory, else the folder a linked work tree's "gitdir" file names.
std::optional<fs::path> root_of_git_dir(const fs::path& git_dir) {
  std::error_code ec;
  const fs::path dir = fs::canonical(git_dir, ec);
  if (ec || !util::is_dir(dir)) return std::nullopt;
  if (const auto wt = git::git_stdout({"--git-dir", util::path_text(dir), "config", "--get", "core.worktree"}, dir)) {
    const std::string text(util::trim(*wt));
    if (!text.empty()) return fs::weakly_canonical(util::join_path(dir, text), ec);
  }
  if (dir.filename() == ".git") return dir.parent_path();
  if (const auto linked = util::read_file(dir / "gitdir"); linked.ok()) {
    return fs::path(std::string(util::trim(*linked))).parent_path();
  }
  return std::nullopt;
}

/// The index of the work tree at `root` when its ".git" is the git directory itself or a file
/// naming it ("gitdir: <path>", as linked work trees and submodules have); nothing otherwise.
std::optional<fs::path> plain_index(const fs::path& root) {
  const fs::path marker = root / ".git";
  if (util::is_dir(marker)) return marker / "index";
  if (!util::is_file(marker)) return std::nullopt;
  const auto text = util::read_file(marker);
  if (!text.ok() || !text->starts_with("gitdir: ")) return std::nullopt;
  const std::string dir(util::trim(std::string_view(*text).substr(8)));
  if (dir.empty() || dir.find('\n') != std::string::npos) return std::nullopt;
  return util::join_path(root, dir) / "index";
}

/// Murkwall's hooks are installed in the repository at `root`: a git hook, a husky or lefthook
/// configuration or a pre-commit framework configuration that runs it.
bool hooks_installed(const fs::path& root) {
  if (const auto hooks = git::git_stdout({"rev-parse", "--git-path", "hooks"}, root)) {
    const fs::path dir = util::join_path(root, std::string(util::trim(*hooks)));
    if (file_mentions(dir / "pre-commit", "murkwall") || file_mentions(dir / "pre-merge-commit", "murkwall")) {
      return true;
    }
  }
  for (const char* name : {".husky/pre-commit", "lefthook.yml", "lefthook-local.yml", ".lefthook.yml",
                           ".pre-commit-config.yaml"}) {
    if (file_mentions(root / name, "murkwall")) return true;
  }
  return false;
}

/// `paths` (relative to `dir`) relative to `root`; those outside it are dropped.
std::vector<std::string> root_relative(const std::vector<std::string>& paths, const fs::path& dir,
                                       const fs::path& root) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    const fs::path rel = (dir / p).lexically_normal().lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    out.push_back(rel.generic_string());
  }
  return out;
}

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

/// The operands of a git command line, skipping the values of `valued` options.
std::vector<std::string> operands_of(const std::vector<std::string>& args,
                                     std::initializer_list<std::string_view> valued) {
  std::vector<std::string> out;
  for (size_t j = 0; j < args.size(); ++j) {
    const std::string& a = args[j];
    if (a == "--") break;
    if (a.empty() || a[0] != '-') {
      out.push_back(a);
    } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
      ++j;
    }
  }
  return out;
}

bool has_arg(const std::vector<std::string>& args, std::initializer_list<std::string_view> names) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return std::find(names.begin(), names.end(), a) != names.end();
  });
}

class CommitGate {
 public:
  CommitGate(const util::Environment& env, std::ostream& err) : env_(env), err_(err) {}

  int run(const std::vector<GitStep>& steps) {
    for (const GitStep& step : steps) {
      if (!util::is_dir(step.directory)) continue;  // git fails there before doing anything
      Repo* repo = nullptr;
      if (!find_repo(step, repo)) return 2;
      if (repo == nullptr) continue;
      if (blocks(*repo, step)) return 2;
    }
    return 0;
  }

 private:
  /// The configured repository a step runs in (`repo`, or nullptr when it has no configuration).
  /// False, with the message written, when it has murkwall's hooks but no configuration.
  bool find_repo(const GitStep& step, Repo*& repo) {
    const std::optional<fs::path> root = !step.git_dir.empty() && step.git_dir != "?"
                                             ? root_of_git_dir(step.git_dir)
                                             : config::find_work_tree(step.directory, env_.git_search_moved, env_.git_dir_without_work_tree);
    if (!root) return true;
    const std::string key = util::path_text(*root);
    if (auto it = repos_.find(key); it != repos_.end()) {
      repo = &it->second;
      return true;
    }
    const fs::path config = *root / ".murkwall" / "config.toml";
    if (!util::is_file(config)) {
      if (step.kind == StepKind::IndexChange || !hooks_installed(*root)) return true;
      err_ << fmt::format(
          "murkwall: {} runs murkwall's hooks but has no .murkwall/config.toml \xE2\x80\x94 the commit cannot be "
          "gated; restore the configuration (murkwall init) or remove the hooks\n",
          key);
      return false;
    }
    Repo& made = repos_[key];
    made.root = *root;
    made.config = config;
    repo = &made;
    return true;
  }

  bool blocks(Repo& repo, const GitStep& step) {
    switch (step.kind) {
      case StepKind::IndexChange:
        on_index_change(repo, step);
        return false;
      case StepKind::Commit: return on_commit(repo, step);
      case StepKind::Doubt: return on_doubt(repo, step, step.reason);
      case StepKind::Incoming: return on_incoming(repo, step);
    }
    return false;
  }

  /// The repository's own index file: GIT_INDEX_FILE when the agent set one, else the git
  /// directory's "index". Found without starting git where the layout is plain.
  std::optional<fs::path> real_index(const Repo& repo) const {
    const std::optional<std::string>& variable = env_.git_index_file;
    if (variable && fs::path(*variable).is_absolute()) return fs::path(*variable);
    if (!variable && !env_.git_search_moved) {
      if (auto found = plain_index(repo.root)) return found;
    }
    const auto out = git::git_stdout({"rev-parse", "--git-path", "index"}, repo.root);
    if (!out) return std::nullopt;
    return util::join_path(repo.root, std::string(util::trim(*out)));
  }

  /// The scratch file `name`, holding a copy of the command's index so far; nothing when it
  /// cannot be made.
  std::optional<fs::path> copy_state(Repo& repo, const std::string& name) {
    if (!repo.scratch) {
      auto made = util::TempDir::create("murkwall-index-");
      if (!made) return std::nullopt;
      repo.scratch.emplace(std::move(*made));
    }
    const fs::path target = repo.scratch->path() / name;
    const std::optional<fs::path> source = repo.state ? repo.state : real_index(repo);
    if (!source) return std::nullopt;
    if (*source == target) return target;
    std::error_code ec;
    fs::remove(target, ec);
    if (util::is_file(*source)) {
      fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
      // git takes an entry whose file changed no earlier than the index was written as possibly
      // modified and compares its content; a copy stamped "now" would pass such an entry as clean.
      const fs::file_time_type written = ec ? fs::file_time_type{} : fs::last_write_time(*source, ec);
      if (!ec) fs::last_write_time(target, written, ec);
    }
    if (ec) return std::nullopt;
    return target;
  }

  void on_index_change(Repo& repo, const GitStep& step) {
    const auto state = copy_state(repo, "state");
    if (state && replay_index_change(step, repo.root, *state)) {
      repo.state = state;
      repo.recipe += step.subcommand + '\x1f' + util::join(step.args, "\x1f") + '\x1e';
      return;
    }
    const std::vector<std::string> named = named_paths(step);
    const std::vector<std::string> paths = root_relative(named, step.directory, repo.root);
    if (paths.empty() || paths.size() != named.size()) {
      repo.all_in_doubt = true;
    } else {
      repo.doubt_paths.insert(repo.doubt_paths.end(), paths.begin(), paths.end());
    }
    repo.recipe += "?" + step.subcommand + '\x1e';
  }

  /// The index a commit records from: the command's index, plus the working tree's tracked
  /// changes (`-a`), or HEAD plus the named paths (`<paths>`), or the index plus them (`-i`).
  /// Nothing when it is the command's index as it is; `followed` false when it cannot be built.
  std::optional<fs::path> commit_index(Repo& repo, const GitStep& step, bool& followed) {
    const CommitCommand& c = step.commit;
    if (!c.all && !c.has_pathspecs()) return repo.state;
    const auto index = copy_state(repo, "commit");
    if (!index) {
      followed = false;
      return repo.state;
    }
    if (c.all || c.pathspecs_unknown) {
      followed = git_on_index({"add", "-u"}, repo.root, *index).has_value();
    } else {
      std::error_code ec;
      if (!c.include) fs::remove(*index, ec);
      const bool base = c.include || git_on_index({"read-tree", "HEAD"}, repo.root, *index) ||
                        git_on_index({"read-tree", "--empty"}, repo.root, *index);
      followed = base && git_on_index(with_paths({"add"}, c.pathspecs), step.directory, *index);
    }
    return index;
  }

  bool on_commit(Repo& repo, const GitStep& step) {
    const CommitCommand& c = step.commit;
    if (!c.alias.empty()) {
      const auto text = git::git_stdout({"config", "--get", "alias." + c.alias}, step.directory);
      if (!text) return false;  // no such alias: git fails and commits nothing
      if (text->find("commit") == std::string::npos && text->rfind('!', 0) != 0) return false;
      return on_doubt(repo, step, "git " + c.alias + ", an alias that may commit");
    }
    if (!c.certain) return on_doubt(repo, step, "a git command whose subcommand is not known");
    bool followed = step.git_dir.empty() || (!c.all && !c.has_pathspecs());
    const std::optional<fs::path> index = commit_index(repo, step, followed);
    const std::string key = fmt::format("{}|commit {} {} {} {}", repo.recipe, c.all, c.include, c.pathspecs_unknown,
                                        util::join(c.pathspecs, "\x1f"));
    if (gate_index(repo, index, key, {})) return true;
    if (!followed || repo.all_in_doubt || !repo.doubt_paths.empty()) {
      if (!followed) repo.all_in_doubt = true;
      if (gate_union(repo, index, "an index change the hook cannot follow")) return true;
    }
    after_commit(repo, step);
    return false;
  }

  /// What a commit leaves in the index: `-a` and named paths are staged by it.
  void after_commit(Repo& repo, const GitStep& step) {
    const CommitCommand& c = step.commit;
    if (!c.all && !c.has_pathspecs()) return;
    const auto state = copy_state(repo, "state");
    if (!state) return;
    const bool tracked = c.all || c.pathspecs_unknown;
    const auto done = tracked ? git_on_index({"add", "-u"}, repo.root, *state)
                              : git_on_index(with_paths({"add"}, c.pathspecs), step.directory, *state);
    if (done) repo.state = state;
    repo.recipe += tracked ? "commit -a\x1e" : "commit paths\x1e";
  }

  /// A step that may commit in ways not followed: the command's index, and that index with the
  /// working tree added (for the paths in doubt, or all of them), must both pass.
  bool on_doubt(Repo& repo, const GitStep& step, const std::string& reason) {
    if (step.make && !makefile_may_commit(step)) return false;
    if (gate_index(repo, repo.state, repo.recipe + "|doubt", reason)) return true;
    repo.all_in_doubt = true;
    return gate_union(repo, repo.state, reason);
  }

  static bool makefile_may_commit(const GitStep& step) {
    if (step.args_unknown) return true;
    const fs::path dir = step.directory;
    if (!step.args.empty()) {
      return std::any_of(step.args.begin(), step.args.end(), [&](const std::string& f) {
        return !util::is_file(util::join_path(dir, f)) || file_mentions(util::join_path(dir, f), "commit");
      });
    }
    for (const char* name : {"GNUmakefile", "makefile", "Makefile"}) {
      if (util::is_file(dir / name)) return file_mentions(dir / name, "commit") || file_mentions(dir / name, "include");
    }
    return false;
  }

  /// Gates `base` with the working tree's content of the paths in doubt added (all paths when
  /// `all_in_doubt`).
  bool gate_union(Repo& repo, const std::optional<fs::path>& base, const std::string& reason) {
    const std::optional<fs::path> saved = repo.state;
    repo.state = base;
    const auto index = copy_state(repo, "union");
    repo.state = saved;
    const std::vector<std::string> add =
        repo.all_in_doubt ? std::vector<std::string>{"add", "-A"} : with_paths({"add", "-A"}, repo.doubt_paths);
    if (!index || !git_on_index(add, repo.root, *index)) {
      err_ << "murkwall: " << reason << " \xE2\x80\x94 the working tree cannot be read to gate it\n"
           << kCommitBlocked << '\n';
      return true;
    }
    return gate_index(repo, index, repo.recipe + "|union " + util::join(add, "\x1f"), reason);
  }

  /// Gates the index file `index` (nothing: the command's index is the repository's own) as a
  /// commit, once per `key`; true when it blocks, with the report written.
  bool gate_index(Repo& repo, const std::optional<fs::path>& index, const std::string& key,
                  const std::string& reason) {
    if (!repo.gated.insert(key).second) return false;
    const GateRun run = gate_in(repo.config, enumerate::GateMode{enumerate::GateModeKind::Staged, {}}, env_, index);
    if (run.status == 0) return false;
    err_ << without_trailing_newlines(run.text) << '\n';
    if (!reason.empty()) err_ << "murkwall: gated as a commit: " << reason << '\n';
    err_ << kCommitBlocked << '\n';
    err_.flush();
    return true;
  }

  bool on_incoming(Repo& repo, const GitStep& step);
  bool gate_range(Repo& repo, const GitStep& step, const std::string& base, const std::string& head);
  std::optional<std::string> parent_or_empty(const Repo& repo, const std::string& commit) const;
  bool gate_in_progress(Repo& repo, const GitStep& step);
  bool gate_patches(Repo& repo, const GitStep& step);
  bool gate_rev(Repo& repo, const GitStep& step, const std::string& rev);
  bool gate_rebase(Repo& repo, const GitStep& step, const std::vector<std::string>& revs);
  bool gate_pull(Repo& repo, const GitStep& step, const std::vector<std::string>& revs);
  std::optional<std::string> empty_tree(const Repo& repo) const;

  const util::Environment& env_;
  std::ostream& err_;
  std::map<std::string, Repo> repos_;
};

/// The first parent of `commit`, or the empty tree for a root commit; nothing when `commit`
/// names no commit.
std::optional<std::string> CommitGate::parent_or_empty(const Repo& repo, const std::string& commit) const {
  if (const auto parent = git::resolve_commit(repo.root, commit + "^")) return parent;
  if (!git::resolve_commit(repo.root, commit)) return std::nullopt;
  return empty_tree(repo);
}

/// The empty tree's object id in this repository's hash.
std::optional<std::string> CommitGate::empty_tree(const Repo& repo) const {
  const auto empty = git::git_stdout({"hash-object", "-t", "tree", "/dev/null"}, repo.root);
  if (!empty) return std::nullopt;
  return std::string(util::trim(*empty));
}

/// One revision argument of merge, cherry-pick or revert (`A..B`, `A...B` or one commit), gated
/// on what it brings in: a merge the branch since the fork point, a cherry-pick each commit's
/// changes, a revert the parent's side of each commit's changes.
bool CommitGate::gate_rev(Repo& repo, const GitStep& step, const std::string& rev) {
  if (rev.empty() || rev[0] == '^') return false;
  const std::string& sub = step.subcommand;
  if (const size_t dots = rev.find(".."); dots != std::string::npos) {
    const bool three = rev.compare(dots, 3, "...") == 0;
    const std::string a = dots == 0 ? "HEAD" : rev.substr(0, dots);
    const std::string b = rev.size() == dots + (three ? 3 : 2) ? "HEAD" : rev.substr(dots + (three ? 3 : 2));
    const auto ra = git::resolve_commit(repo.root, a);
    const auto rb = git::resolve_commit(repo.root, b);
    if (!ra || !rb) return false;  // git fails on it too
    if (sub == "revert") return gate_range(repo, step, *rb, *ra);
    const auto base = three ? git::merge_base(repo.root, *ra, *rb) : ra;
    return base && gate_range(repo, step, *base, *rb);
  }
  const auto commit = git::resolve_commit(repo.root, rev);
  if (!commit) return false;
  if (sub == "merge") {
    auto base = git::merge_base(repo.root, "HEAD", *commit);
    if (!base) base = empty_tree(repo);
    return base && gate_range(repo, step, *base, *commit);
  }
  const auto parent = parent_or_empty(repo, *commit);
  if (!parent) return false;
  return sub == "revert" ? gate_range(repo, step, *commit, *parent) : gate_range(repo, step, *parent, *commit);
}

/// `git rebase [--onto <new>] [<upstream> [<branch>]]`: what the new base brings in since the fork
/// point; commands given with `--exec` that mention commit are in doubt.
bool CommitGate::gate_rebase(Repo& repo, const GitStep& step, const std::vector<std::string>& revs) {
  std::optional<std::string> onto;
  const std::vector<std::string>& args = step.args;
  for (size_t j = 0; j < args.size(); ++j) {
    const std::string& a = args[j];
    const bool exec = a == "-x" || a == "--exec";
    if ((exec || a == "--onto") && j + 1 < args.size()) {
      if (exec && args[j + 1].find("commit") != std::string::npos) {
        if (on_doubt(repo, step, "a command run by git rebase --exec")) return true;
      }
      if (!exec) onto = args[j + 1];
      ++j;
    } else if (a.rfind("--onto=", 0) == 0) {
      onto = a.substr(7);
    } else if (a.rfind("--exec=", 0) == 0 && a.find("commit") != std::string::npos) {
      if (on_doubt(repo, step, "a command run by git rebase --exec")) return true;
    }
  }
  const std::string upstream = revs.empty() ? "@{upstream}" : revs[0];
  const std::string branch = revs.size() > 1 ? revs[1] : "HEAD";
  const auto target = git::resolve_commit(repo.root, onto.value_or(upstream));
  const auto head = git::resolve_commit(repo.root, branch);
  if (!target || !head) return false;
  auto base = git::merge_base(repo.root, *target, *head);
  if (!base) base = empty_tree(repo);
  return base && gate_range(repo, step, *base, *target);
}

/// `git pull [<remote> [<branch>]]`: its commits are only known once fetched, so what it is gated on
/// is the branch it merges as last fetched (the upstream, or `<remote>/<branch>`), merged as a merge
/// would be. Commits the pull's own fetch adds are not seen here; a pull that records a merge commit
/// still runs git's pre-merge-commit hook.
bool CommitGate::gate_pull(Repo& repo, const GitStep& step, const std::vector<std::string>& revs) {
  std::string rev = "@{upstream}";
  if (revs.size() >= 2) rev = revs[0] == "." ? revs[1] : revs[0] + "/" + revs[1];
  const auto commit = git::resolve_commit(repo.root, rev);
  if (!commit) return false;  // nothing fetched yet to judge
  auto base = git::merge_base(repo.root, "HEAD", *commit);
  if (!base) base = empty_tree(repo);
  return base && gate_range(repo, step, *base, *commit);
}

/// Gates what `base..head` changes, as `--range` does; true when it blocks.
bool CommitGate::gate_range(Repo& repo, const GitStep& step, const std::string& base, const std::string& head) {
  if (base == head || !repo.gated.insert("range " + base + ".." + head).second) return false;
  enumerate::GateMode mode{enumerate::GateModeKind::Range, {}};
  mode.range_base = base;
  mode.range_head = head;
  const GateRun run = gate_in(repo.config, mode, env_);
  if (run.status == 0) return false;
  err_ << without_trailing_newlines(run.text) << '\n'
       << fmt::format(
              "murkwall: git {} blocked \xE2\x80\x94 the commits it brings in violate the gate; fix them before they "
              "come in (never bypass the gate)\n",
              step.subcommand);
  err_.flush();
  return true;
}

/// `--continue` (and `--skip`) of a merge, rebase, cherry-pick, revert or am in progress: the
/// index as resolved is committed, and a rebase brings in the rest of its branch.
bool CommitGate::gate_in_progress(Repo& repo, const GitStep& step) {
  if (gate_index(repo, repo.state, repo.recipe + "|continue", {})) return true;
  if (step.subcommand != "rebase") return false;
  const auto git_dir = git::git_stdout({"rev-parse", "--absolute-git-dir"}, repo.root);
  if (!git_dir) return false;
  for (const char* state : {"rebase-merge", "rebase-apply"}) {
    const fs::path dir = fs::path(std::string(util::trim(*git_dir))) / state;
    const auto onto = util::read_file(dir / "onto");
    const auto head = util::read_file(dir / "orig-head");
    if (!onto.ok() || !head.ok()) continue;
    const std::string o(util::trim(*onto));
    const std::string h(util::trim(*head));
    const auto base = git::merge_base(repo.root, o, h);
    if (base && gate_range(repo, step, *base, h)) return true;
  }
  return false;
}

/// `git am <files>`: the patches applied to a scratch copy of the index are what it commits.
bool CommitGate::gate_patches(Repo& repo, const GitStep& step) {
  const std::vector<std::string> files = operands_of(step.args, {"-C", "-p", "--directory", "--exclude",
                                                                 "--include", "--patch-format", "--resolvemsg"});
  const auto index = copy_state(repo, "am");
  const bool applied = !files.empty() && !step.args_unknown && index &&
                       git_on_index(with_paths({"apply", "--cached"}, files), step.directory, *index);
  if (!applied) {
    err_ << "murkwall: git am blocked \xE2\x80\x94 the patches it applies cannot be read before it runs; apply "
            "them with git apply, then stage and commit them so they are gated\n";
    return true;
  }
  return gate_index(repo, index, repo.recipe + "|am " + util::join(files, "\x1f"), {});
}

bool CommitGate::on_incoming(Repo& repo, const GitStep& step) {
  const std::string& sub = step.subcommand;
  const std::vector<std::string>& args = step.args;
  if (has_arg(args, {"--abort", "--quit", "-h", "--edit-todo", "--show-current-patch"})) return false;
  if (has_arg(args, {"--continue", "--skip"})) return gate_in_progress(repo, step);
  if (sub == "am") return gate_patches(repo, step);
  if (step.args_unknown) return on_doubt(repo, step, "git " + sub + " of commits named by variables");
  std::vector<std::string> revs =
      operands_of(args, {"-m", "-F", "-s", "-X", "--strategy", "--strategy-option", "--file", "--message",
                         "--into-name", "--cleanup", "--mainline", "--onto", "-x", "--exec", "-C", "--whitespace",
                         "--depth", "--deepen", "--shallow-since", "--shallow-exclude", "-o", "--server-option",
                         "--upload-pack", "-j", "--jobs", "--recurse-submodules"});
  if (sub == "rebase") return gate_rebase(repo, step, revs);
  if (sub == "pull") return gate_pull(repo, step, revs);
  if (revs.empty() && sub == "merge") revs.push_back("@{upstream}");
  for (const std::string& rev : revs) {
    if (gate_rev(repo, step, rev)) return true;
  }
  return false;
}

}  // namespace

int gate_git_steps(const std::vector<GitStep>& steps, const util::Environment& env, std::ostream& err) {
  return CommitGate(env, err).run(steps);
}

}  // namespace murkwall::agent
