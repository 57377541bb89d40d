/*
 * Sorts a git subcommand by what it can do to the next commit, and reads the flags and pathspecs
 * of `git commit` into a CommitCommand. git_role decides from the name alone, trying its role
 * lists before the table of known commands, so a name absent from both is Unknown.
 * read_commit_options walks the words after `commit` as git's parser would: long options by unique
 * prefix, short clusters letter by letter, with option values skipped so they are never taken for
 * paths.
 */
#include "agent/git_words.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace murkwall::agent {
namespace {

/// Git commands this reader knows. Any other name after `git` may be an alias of `commit`.
bool known_git_command(std::string_view name) {
  // Only reached after git_role's role lists have missed, so what matters here is membership, not
  // which entry matches.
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
  // An exact name returns at once, so "all" is found although "allow-empty" also starts with it; a
  // second prefix match yields nothing, as "al" does, and so does an empty name, which prefixes
  // every option.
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

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

// Each role list is tried before the known-command table, so names in both, such as add or merge,
// get their own role.
GitRole git_role(std::string_view subcommand) {
  if (subcommand == "commit") return GitRole::Commit;
  if (one_of(subcommand, {"add", "rm", "mv", "stash", "reset", "restore", "update-index", "read-tree", "checkout",
                          "switch", "apply"})) {
    return GitRole::IndexChange;
  }
  if (one_of(subcommand, {"merge", "cherry-pick", "revert", "pull", "am", "rebase"})) return GitRole::Incoming;
  if (subcommand == "update-ref") return GitRole::MovesRef;
  return known_git_command(subcommand) ? GitRole::Other : GitRole::Unknown;
}

// False only for an un-negated `--dry-run` (or a unique prefix of it) and for `h` in a short
// cluster; every other word sets a flag, is skipped as an unknown option or a value, or becomes a
// pathspec.
bool read_commit_options(const std::vector<Word>& words, size_t j, CommitCommand& commit) {
  bool paths_only = false;
  for (; j < words.size(); ++j) {
    const Word& w = words[j];
    const std::string& v = w.value;
    // A dynamic word marks the pathspecs unknown instead of being stored, a glob is stored as
    // written, and a lone "-" is dropped unless it follows "--".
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
      // A "no-" name that is no option itself is retried without the prefix as a negation:
      // "--no-all" clears all, while "--no-verify" matches its own entry.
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
      // A value in the next word is skipped so it is not read as a path: "--message fix" steps
      // past "fix"; "--message=fix" and negated forms do not.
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
      // The rest of the cluster is the value, so the scan stops; only a letter ending the word
      // takes the next word, as in "-am msg", where a sets all and "msg" is skipped.
      if (c == 'm' || c == 'F' || c == 'c' || c == 'C' || c == 't') {
        if (k + 1 == v.size()) ++j;
        break;
      }
      if (c == 'u' || c == 'S') break;  // an optional value, attached only
    }
  }
  return true;
}


}  // namespace murkwall::agent
