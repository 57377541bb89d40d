/*
 * Follows a command's index changes on a scratch index file: each supported git step is rerun, or
 * rewritten into a plumbing call, through git_on_index with GIT_INDEX_FILE set to that file, so
 * the repository's own index is not written. Each replay first splits its words against an ArgSpec
 * allowlist; an option outside it, a pathspec read from standard input, or a form not worked out
 * here returns false, meaning the change cannot be followed. True means the scratch index now
 * matches the step, including steps that leave the index alone, such as dry runs.
 */
#include "agent/index_replay.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace murkwall::agent {
namespace {

namespace fs = std::filesystem;

/// The options a subcommand may be replayed with: anything else (an interactive mode, an option
/// this reader does not know) makes the change one that cannot be followed.
struct ArgSpec {
  // Long options match whole words, and valued ones match the text before any "="; flags listed
  // here may also be combined in a cluster such as "-fr", but valued ones may not.
  std::vector<std::string_view> flags;   ///< options without a value, short ones as "-x"
  std::vector<std::string_view> valued;  ///< options whose value may be the next word
};

/// A git command line split into its options (kept as written, values included) and operands.
struct SplitArgs {
  std::vector<std::string> options;
  std::vector<std::string> operands;  ///< operands, those after "--" included
  bool dash_dash = false;             ///< "--" was given
  size_t before_dash_dash = 0;        ///< operands before "--"
};

bool listed(const std::vector<std::string_view>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

/// True when every letter of the cluster "-abc" is an allowed short flag.
bool short_cluster(const ArgSpec& spec, std::string_view word) {
  // Single-letter words go to the exact flag match and "--" words are long options, so only "-"
  // followed by two or more letters is a cluster.
  if (word.size() < 3 || word[1] == '-') return false;
  for (size_t k = 1; k < word.size(); ++k) {
    const char flag[] = {'-', word[k], '\0'};
    if (!listed(spec.flags, flag)) return false;
  }
  return true;
}

/// Reads one option at `args[j]` into `out`; false when it is not allowed.
bool take_option(const ArgSpec& spec, const std::vector<std::string>& args, size_t& j, SplitArgs& out) {
  const std::string& a = args[j];
  const size_t eq = a.find('=');
  // A flag must match the whole word, so a flag written with "=value" is refused; a valued option
  // is looked up by its text before "=", e.g. "--chmod=+x" as "--chmod".
  const std::string_view name = std::string_view(a).substr(0, eq);
  if (listed(spec.flags, a) || short_cluster(spec, a)) {
    out.options.push_back(a);
    return true;
  }
  if (!listed(spec.valued, name)) return false;
  out.options.push_back(a);
  if (eq == std::string::npos) {
    if (j + 1 >= args.size()) return false;
    out.options.push_back(args[++j]);
  }
  return true;
}

std::optional<SplitArgs> split_args(const std::vector<std::string>& args, const ArgSpec& spec) {
  SplitArgs out;
  for (size_t j = 0; j < args.size(); ++j) {
    const std::string& a = args[j];
    // Every word after "--", a lone "-" and any word not starting with '-' is an operand; one
    // disallowed option refuses the whole line.
    if (out.dash_dash || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      out.dash_dash = true;
      out.before_dash_dash = out.operands.size();
      continue;
    }
    if (!take_option(spec, args, j, out)) return std::nullopt;
  }
  // Without "--" all operands count as before it, so before_dash_dash always gives how many
  // operands git could still read as a revision.
  if (!out.dash_dash) out.before_dash_dash = out.operands.size();
  return out;
}

bool has_any(const SplitArgs& split, const std::vector<std::string_view>& options) {
  return std::any_of(split.options.begin(), split.options.end(),
                     [&](const std::string& o) { return listed(options, o); });
}

/// A pathspec file of "-" is read from standard input, which the hook never sees.
bool reads_stdin(const SplitArgs& split) {
  for (size_t k = 0; k < split.options.size(); ++k) {
    const std::string& o = split.options[k];
    if (o == "--pathspec-from-file=-") return true;
    if (o == "--pathspec-from-file" && k + 1 < split.options.size() && split.options[k + 1] == "-") return true;
  }
  return false;
}

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<std::string> dash_dash_paths(std::vector<std::string> head, const std::vector<std::string>& paths) {
  head.push_back("--");
  return with(std::move(head), paths);
}

const ArgSpec& spec_add() {
  static const ArgSpec spec{{"-A", "--all", "--no-all", "-u", "--update", "-f", "--force", "-N", "--intent-to-add",
                        "--ignore-removal", "--no-ignore-removal", "--refresh", "--ignore-errors", "--ignore-missing",
                        "--sparse", "--renormalize", "-v", "--verbose", "--no-warn-embedded-repo",
                        "--pathspec-file-nul", "-n", "--dry-run"},
                       {"--chmod", "--pathspec-from-file"}};
  return spec;
}
const ArgSpec& spec_rm() {
  static const ArgSpec spec{{"-f", "--force", "-r", "--cached", "-q", "--quiet", "--ignore-unmatch", "--sparse", "-n",
                       "--dry-run", "--pathspec-file-nul"},
                      {"--pathspec-from-file"}};
  return spec;
}
const ArgSpec& spec_restore() {
  static const ArgSpec spec{{"--staged", "-S", "--worktree", "-W", "-q", "--quiet", "--progress", "--no-progress",
                            "--ignore-unmerged", "--overlay", "--no-overlay", "--pathspec-file-nul",
                            "--ignore-skip-worktree-bits"},
                           {"--source", "-s", "--pathspec-from-file"}};
  return spec;
}
const ArgSpec& spec_reset() {
  static const ArgSpec spec{{"-q", "--quiet", "--soft", "--mixed", "--hard", "--merge", "--keep", "-N",
                          "--intent-to-add", "--no-refresh", "--refresh", "--pathspec-file-nul"},
                         {"--pathspec-from-file"}};
  return spec;
}
const ArgSpec& spec_stash() {
  static const ArgSpec spec{{"-k", "--keep-index", "--no-keep-index", "-u", "--include-untracked", "-a", "--all", "-q",
                          "--quiet", "-S", "--staged", "--pathspec-file-nul"},
                         {"-m", "--message", "--pathspec-from-file"}};
  return spec;
}
const ArgSpec& spec_mv() {
  static const ArgSpec spec{{"-f", "--force", "-k", "-n", "--dry-run", "-v", "--verbose", "--sparse"}, {}};
  return spec;
}
const ArgSpec& spec_switch() {
  static const ArgSpec spec{{"-q", "--quiet", "--progress", "--no-progress", "-f", "--force", "--track", "--no-track",
                           "--guess", "--no-guess", "-t", "--detach"},
                          {"-b", "-B", "-c", "-C", "--orphan", "--create", "--force-create"}};
  return spec;
}

bool replay_add(const std::vector<std::string>& args, const fs::path& dir, const fs::path& index) {
  const auto split = split_args(args, spec_add());
  if (!split || reads_stdin(*split)) return false;
  // A dry run changes nothing, so it counts as followed; otherwise the words go to git add
  // unchanged, which reads the working tree and writes the scratch index.
  if (has_any(*split, {"-n", "--dry-run"})) return true;
  return git_on_index(with({"add"}, args), dir, index).has_value();
}

bool replay_rm(const std::vector<std::string>& args, const fs::path& dir, const fs::path& index) {
  const auto split = split_args(args, spec_rm());
  if (!split || reads_stdin(*split)) return false;
  if (has_any(*split, {"-n", "--dry-run"})) return true;
  // Only the index: the working tree stays as it is.
  return git_on_index(with({"rm", "--cached", "-q"}, args), dir, index).has_value();
}

bool replay_restore(const std::vector<std::string>& args, const fs::path& dir, const fs::path& index) {
  const auto split = split_args(args, spec_restore());
  if (!split || reads_stdin(*split)) return false;
  if (!has_any(*split, {"--staged", "-S"})) return true;  // the working tree only
  // --worktree and -W are dropped so the replay writes only the index, and every operand goes
  // after "--", since restore takes its source only through --source.
  std::vector<std::string> replay = {"restore"};
  for (const std::string& o : split->options) {
    if (o != "--worktree" && o != "-W") replay.push_back(o);
  }
  return git_on_index(dash_dash_paths(std::move(replay), split->operands), dir, index).has_value();
}

/// `git reset [<commit>] [-- <paths>]`: paths are reset in the index only; without paths the
/// index becomes the commit's tree (HEAD itself is never moved here).
bool replay_reset(const std::vector<std::string>& args, const fs::path& dir, const fs::path& index) {
  const auto split = split_args(args, spec_reset());
  if (!split || reads_stdin(*split)) return false;
  std::vector<std::string> operands = split->operands;
  std::string commit = "HEAD";
  // Two or more operands before "--" are not sorted into commit and paths here, so the step is
  // refused.
  if (split->before_dash_dash > 1) return false;
  // A lone word before "--" is the commit when "--" follows it or when rev-parse resolves it to
  // one; otherwise it is a path. `git reset HEAD~1` thus becomes read-tree HEAD~1, and `git reset
  // notes.txt` becomes reset -q HEAD -- notes.txt.
  const bool named_commit =
      split->before_dash_dash == 1 &&
      (split->dash_dash || git_on_index({"rev-parse", "-q", "--verify", operands[0] + "^{commit}"}, dir, index));
  if (named_commit) {
    commit = operands[0];
    operands.erase(operands.begin());
  }
  const bool paths = !operands.empty() || has_any(*split, {"--pathspec-from-file"}) ||
                     std::any_of(split->options.begin(), split->options.end(),
                                 [](const std::string& o) { return o.rfind("--pathspec-from-file=", 0) == 0; });
  // --soft leaves the index alone, so it is followed as a no-op without paths and refused with
  // them.
  if (has_any(*split, {"--soft"})) return !paths;
  // Without paths, the remaining modes leave the index equal to the commit's tree, which read-tree
  // writes directly.
  if (!paths) return git_on_index({"read-tree", commit}, dir, index).has_value();
  if (has_any(*split, {"--hard", "--merge", "--keep"})) return false;  // git refuses these
  return git_on_index(dash_dash_paths({"reset", "-q", commit}, operands), dir, index).has_value();
}

/// `git stash [push|save] [-k] [-- <paths>]`: the stashed paths go back to HEAD in the index.
bool replay_stash(const std::vector<std::string>& args, const fs::path& dir, const fs::path& index) {
  std::vector<std::string> rest = args;
  std::string action = "push";
  // The first word is the action unless it is empty or starts with '-', so `git stash -k` is a
  // push.
  if (!rest.empty() && !rest[0].empty() && rest[0][0] != '-') {
    action = rest[0];
    rest.erase(rest.begin());
  }
  if (listed({"list", "show", "drop", "clear", "create", "store"}, action)) return true;
  if (action != "push" && action != "save") return false;  // pop, apply, branch: contents unknown here
  const auto split = split_args(rest, spec_stash());
  if (!split || reads_stdin(*split)) return false;
  // --keep-index leaves the index as it was, unless --staged stashes the staged changes
  // themselves.
  if (has_any(*split, {"-k", "--keep-index"}) && !has_any(*split, {"-S", "--staged"})) return true;
  // For save the operands are its message, not paths, so, as with a pathless push, the whole index
  // goes back to HEAD.
  if (action == "save" || split->operands.empty()) return git_on_index({"read-tree", "HEAD"}, dir, index).has_value();
  return git_on_index(dash_dash_paths({"reset", "-q", "HEAD"}, split->operands), dir, index).has_value();
}

}  // namespace

// Returns git's standard output, or nothing when the process cannot be run or exits
// unsuccessfully; callers other than entries_under only test for success.
std::optional<std::string> git_on_index(const std::vector<std::string>& args, const fs::path& dir,
                                        const fs::path& index, const std::optional<std::string>& input) {
  util::ProcessSpec spec;
  spec.argv = with({"git"}, args);
  spec.cwd = dir;
  spec.stdin_data = input;
  spec.env_set = {{"GIT_INDEX_FILE", util::path_text(index)}, {"GIT_OPTIONAL_LOCKS", "0"}};
  // GIT_DIR and GIT_WORK_TREE are removed so git finds the repository from `dir` rather than from
  // the hook's inherited environment.
  spec.env_unset = {"GIT_DIR", "GIT_WORK_TREE"};
  const auto run = util::run_process(spec);
  if (!run || !run->success()) return std::nullopt;
  return run->out;
}

// Takes every word after "--" and every earlier word not starting with '-', without option
// parsing, so a value given as a separate word is included; unknown arguments give no paths.
std::vector<std::string> named_paths(const GitStep& step) {
  if (step.args_unknown) return {};
  std::vector<std::string> paths;
  bool dash_dash = false;
  for (const std::string& a : step.args) {
    if (!dash_dash && a == "--") {
      dash_dash = true;
    } else if (dash_dash || a.empty() || a[0] != '-') {
      paths.push_back(a);
    }
  }
  return paths;
}

bool replay_mv(const std::vector<std::string>& args, const fs::path& dir, const fs::path& root,
               const fs::path& index);
bool replay_switch(const GitStep& step);

bool replay_index_change(const GitStep& step, const fs::path& root, const fs::path& index) {
  // A step whose arguments or directory are unknown, or that names its own git directory, cannot
  // be rerun against this scratch index.
  if (step.args_unknown || !step.directory_known || !step.git_dir.empty()) return false;
  const fs::path dir = step.directory;
  const std::string& sub = step.subcommand;
  if (sub == "add") return replay_add(step.args, dir, index);
  if (sub == "rm") return replay_rm(step.args, dir, index);
  if (sub == "restore") return replay_restore(step.args, dir, index);
  if (sub == "reset") return replay_reset(step.args, dir, index);
  if (sub == "stash") return replay_stash(step.args, dir, index);
  if (sub == "mv") return replay_mv(step.args, dir, root, index);
  if (sub == "checkout" || sub == "switch") return replay_switch(step);
  if (sub == "apply") {
    // Without --cached or --index, apply only patches the working tree, so the index is untouched.
    const bool index_too = std::any_of(step.args.begin(), step.args.end(),
                                       [](const std::string& a) { return a == "--cached" || a == "--index"; });
    return !index_too;  // a patch applied to the index: not followed
  }
  return false;  // update-index, read-tree
}

/// `git checkout -b <new>` and `git switch -c <new>` keep the index; `git checkout -- <paths>`
/// only writes the working tree. Anything else changes the index in ways not followed here.
bool replay_switch(const GitStep& step) {
  const auto split = split_args(step.args, spec_switch());
  if (!split) return false;
  if (split->dash_dash && split->before_dash_dash == 0 && step.subcommand == "checkout") return true;
  // The create options take the branch name as their value, so empty operands mean no start point:
  // `git checkout -b topic` is followed, but `git checkout -b topic main` is not.
  const bool creates = has_any(*split, {"-b", "-B", "-c", "-C", "--create", "--force-create"});
  return creates && split->operands.empty();
}

/// One index entry, "<mode> <oid> <stage>\t<path>".
struct Entry {
  std::string info;  ///< "<mode> <oid> <stage>"
  std::string path;  ///< relative to the work-tree root
};

std::vector<Entry> entries_under(const std::string& path, const fs::path& root, const fs::path& index) {
  std::vector<Entry> entries;
  // The ":/" prefix anchors the pathspec at the work-tree root, so it matches the path and
  // everything under it; the empty piece after the final NUL has no tab and is skipped, and a
  // failed listing gives no entries.
  const auto listing = git_on_index({"ls-files", "-s", "-z", "--full-name", "--", ":/" + path}, root, index);
  if (!listing) return entries;
  for (const std::string& record : util::split(*listing, '\0')) {
    const size_t tab = record.find('\t');
    if (tab == std::string::npos) continue;
    entries.push_back(Entry{record.substr(0, tab), record.substr(tab + 1)});
  }
  return entries;
}

/// `git mv <source>… <destination>`: the index entries of each source move to the destination, as
/// git would record them; the files themselves are not moved.
bool replay_mv(const std::vector<std::string>& args, const fs::path& dir, const fs::path& root,
               const fs::path& index) {
  const auto split = split_args(args, spec_mv());
  if (!split || split->operands.size() < 2) return false;
  if (has_any(*split, {"-n", "--dry-run"})) return true;
  // Operands are relative to the step's directory; they are rebased on the root with forward
  // slashes to match the paths ls-files gives with --full-name.
  const auto relative = [&](const std::string& p) {
    return (fs::path(dir) / p).lexically_normal().lexically_relative(root).generic_string();
  };
  const std::vector<std::string>& ops = split->operands;
  const std::string destination = relative(ops.back());
  // Several sources, or a destination that is an existing directory, put each source inside it
  // under its own name.
  const bool into_dir = ops.size() > 2 || util::is_dir(fs::path(dir) / ops.back());
  std::string input;
  for (size_t k = 0; k + 1 < ops.size(); ++k) {
    std::string source = relative(ops[k]);
    while (!source.empty() && source.back() == '/') source.pop_back();
    const std::string target = into_dir ? destination + "/" + fs::path(source).filename().string() : destination;
    const auto entries = entries_under(source, root, index);
    // A source with no index entries has nothing to move in the index, so the step is refused.
    if (entries.empty()) return false;
    for (const Entry& e : entries) {
      // Each entry becomes two --index-info records: mode 0 with a zero object id removes the old
      // path, then the entry's mode, object and stage are added at the new one. Source "src",
      // target "lib/src" and entry "src/a.c" give "lib/src/a.c".
      input += "0 0000000000000000000000000000000000000000\t" + e.path + '\0';
      input += e.info + '\t' + target + e.path.substr(source.size()) + '\0';
    }
  }
  // Runs from the root, since the records hold root-relative paths.
  return git_on_index({"update-index", "-z", "--index-info"}, root, index, input).has_value();
}

}  // namespace murkwall::agent
