/*
 * Runs read-only git log, show and rev-list commands through git_text, which turns any failure
 * into empty text, and hands each output to a parse function that splits it with text_lines. A
 * CoChange is filled only by count_co_change, a friend that numbers paths in first-seen order,
 * counts each path's groups and then builds the pair list sorted by (first, second) index.
 * commits() and shared() answer by looking a path up in index_ and, for pairs, by binary search of
 * that sorted list. file_at_window_start chains window_start_commit and file_at_commit, costing
 * two git runs.
 */
#include "audit/git_facts.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "audit/measures.hpp"
#include "git/git.hpp"
#include "util/strings.hpp"

namespace murkwall::audit {
namespace {

// Passed as a single argument, so the spaces need no quoting; e.g. 90 gives "--since=90 days ago".
std::string since_arg(uint32_t days) { return fmt::format("--since={} days ago", days); }

// Output of `git <args>`, or "" when git cannot start or fails.
std::string git_text(const fs::path& repo_root, const std::vector<std::string>& args) {
  // value_or drops the reason git failed, so callers cannot tell a failed run from an empty
  // history.
  return git::git_stdout(args, repo_root).value_or(std::string());
}

// Matches the %H output: exactly 40 hex digits of either case, checked untrimmed, so a line with a
// trailing space is not a hash.
bool is_commit_hash(std::string_view line) {
  if (line.size() != 40) return false;
  return std::all_of(line.begin(), line.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

// ---- CoChange

uint32_t CoChange::commits(std::string_view path) const {
  // index_ is keyed by std::string, so the view is copied for the lookup.
  const auto it = index_.find(std::string(path));
  return it == index_.end() ? 0 : commits_[it->second];
}

uint32_t CoChange::shared(std::string_view a, std::string_view b) const {
  const auto ia = index_.find(std::string(a));
  const auto ib = index_.find(std::string(b));
  if (ia == index_.end() || ib == index_.end()) return 0;
  uint32_t first = ia->second;
  uint32_t second = ib->second;
  // Pairs are stored with the byte-order smaller path first, so the indices are put in that order
  // before searching; e.g. shared("b", "a") searches for (index of "a", index of "b").
  if (paths_[second] < paths_[first]) std::swap(first, second);
  // pairs_ is sorted by (first, second), so lower_bound finds the only possible match in
  // logarithmic time.
  const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair{first, second},
                                   [](const Pair& p, const std::pair<uint32_t, uint32_t>& key) {
                                     return std::pair{p.first, p.second} < key;
                                   });
  // lower_bound returns the first entry not below the key; it is a hit only when both indices are
  // equal.
  if (it == pairs_.end() || it->first != first || it->second != second) return 0;
  return it->shared;
}

std::string CoChange::pair_key(std::string_view a, std::string_view b) {
  // For a = "src/b.ts" and b = "src/a.ts" the key is "src/a.ts src/b.ts"; equal paths give "x x".
  return b < a ? fmt::format("{} {}", b, a) : fmt::format("{} {}", a, b);
}

// ---- parsing

ChurnMap parse_churn(std::string_view output) {
  ChurnMap churn;
  for (std::string_view line : text_lines(output)) {
    const std::string_view path = util::trim(line);
    // With --format= each commit contributes only its list of names, so a path's count is the
    // number of commits that listed it.
    if (!path.empty()) ++churn[std::string(path)];
  }
  return churn;
}

std::vector<CommitGroup> parse_commit_groups(std::string_view output) {
  std::vector<CommitGroup> groups;
  bool in_group = false;
  for (std::string_view line : text_lines(output)) {
    if (is_commit_hash(line)) {
      groups.emplace_back();
      in_group = true;
      continue;
    }
    const std::string_view path = util::trim(line);
    // Path lines before the first hash have no group to join and are dropped.
    if (path.empty() || !in_group) continue;
    groups.back().emplace_back(path);
  }
  return groups;
}

std::optional<CoChange> count_co_change(const std::vector<CommitGroup>& groups) {
  CoChange tally;
  // Pairs are collected as packed (first, second) numbers and counted by sorting: far smaller than
  // a map keyed by joined path texts when thousands of commits touch many files each.
  std::vector<uint64_t> pair_hits;
  bool kept = false;
  std::vector<uint32_t> ids;
  for (const CommitGroup& group : groups) {
    // The size limit is checked on the raw group, duplicates included; kept becomes true once any
    // group passes.
    if (group.empty() || group.size() > kMaxGroupPaths) continue;
    kept = true;
    // Pointers are sorted to avoid copying strings; after unique the distinct paths are in byte
    // order, so in every pair below the first id belongs to the byte-order smaller path.
    std::vector<const std::string*> sorted;
    sorted.reserve(group.size());
    for (const std::string& p : group) sorted.push_back(&p);
    std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const std::string* a, const std::string* b) { return *a == *b; }),
                 sorted.end());
    ids.clear();
    for (const std::string* p : sorted) {
      // A new path gets the next index, paths_.size(), and paths_ and commits_ grow together, so
      // the index stays valid for both.
      auto [it, inserted] = tally.index_.try_emplace(*p, static_cast<uint32_t>(tally.paths_.size()));
      if (inserted) {
        tally.paths_.push_back(*p);
        tally.commits_.push_back(0);
      }
      ++tally.commits_[it->second];
      ids.push_back(it->second);
    }
    // n distinct paths yield n(n-1)/2 pairs; the limit of 20 paths caps this at 190 per group.
    for (size_t i = 0; i < ids.size(); ++i) {
      for (size_t j = i + 1; j < ids.size(); ++j) {
        // The smaller path's id fills the high 32 bits, so sorting the numbers orders the pairs by
        // (first, second).
        pair_hits.push_back((static_cast<uint64_t>(ids[i]) << 32) | ids[j]);
      }
    }
  }
  // When every group was empty or too large, nothing is returned rather than an empty tally.
  if (!kept) return std::nullopt;
  std::sort(pair_hits.begin(), pair_hits.end());
  // Each run of equal numbers becomes one Pair whose shared count is the run length; e.g. the ids
  // (5,7), (5,7), (6,1) yield (5,7,2) and (6,1,1).
  for (size_t i = 0; i < pair_hits.size();) {
    size_t j = i;
    while (j < pair_hits.size() && pair_hits[j] == pair_hits[i]) ++j;
    tally.pairs_.push_back({static_cast<uint32_t>(pair_hits[i] >> 32), static_cast<uint32_t>(pair_hits[i]),
                            static_cast<uint32_t>(j - i)});
    i = j;
  }
  return tally;
}

AuthorCounts parse_authors(std::string_view output) {
  AuthorCounts authors;
  for (std::string_view line : text_lines(output)) {
    if (line.empty()) continue;
    ++authors.counts[std::string(line)];
    // total always equals the sum of the counts.
    ++authors.total;
  }
  return authors;
}

std::vector<HistoryEntry> parse_file_history(std::string_view output) {
  std::vector<HistoryEntry> history;
  for (std::string_view line : text_lines(output)) {
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    HistoryEntry entry;
    // substr(0, npos) takes the whole line when there is no space, giving an entry with an empty
    // date.
    entry.hash = std::string(line.substr(0, space));
    if (entry.hash.empty()) continue;
    if (space != std::string_view::npos) {
      const std::string_view rest = line.substr(space + 1);
      // Only the text up to the next space is kept as the date.
      entry.date = std::string(rest.substr(0, rest.find(' ')));
    }
    history.push_back(std::move(entry));
  }
  return history;
}

// ---- queries

ChurnMap churn_counts(const fs::path& repo_root, uint32_t window_days) {
  return parse_churn(git_text(repo_root, {"log", since_arg(window_days), "--name-only", "--format="}));
}

std::vector<CommitGroup> commit_groups(const fs::path& repo_root, uint32_t window_days) {
  // %H puts each commit's hash on its own line before its names, and parse_commit_groups uses
  // those lines as group boundaries.
  return parse_commit_groups(
      git_text(repo_root, {"log", since_arg(window_days), "--name-only", "--format=%H"}));
}

AuthorCounts window_authors(const fs::path& repo_root, uint32_t window_days, const std::string& path) {
  return parse_authors(git_text(repo_root, {"log", since_arg(window_days), "--format=%an", "--", path}));
}

std::vector<HistoryEntry> file_history(const fs::path& repo_root, const std::string& path) {
  // No --since here: the whole history of the path is listed.
  return parse_file_history(git_text(repo_root, {"log", "--format=%H %cI", "--", path}));
}

std::string file_at_commit(const fs::path& repo_root, const std::string& commit, const std::string& path) {
  // "<commit>:<path>" names the file at that commit; a path absent there makes git fail, which
  // yields "".
  return git_text(repo_root, {"show", fmt::format("{}:{}", commit, path)});
}

std::optional<std::string> window_start_commit(const fs::path& repo_root, uint32_t window_days) {
  // rev-list -1 prints at most the newest commit reachable from HEAD that is dated before the
  // window; its trailing newline is trimmed away.
  const std::string out =
      git_text(repo_root, {"rev-list", "-1", fmt::format("--before={} days ago", window_days), "HEAD"});
  const std::string_view commit = util::trim(out);
  if (commit.empty()) return std::nullopt;
  return std::string(commit);
}

std::optional<std::string> file_at_window_start(const fs::path& repo_root, uint32_t window_days,
                                                const std::string& path) {
  const auto commit = window_start_commit(repo_root, window_days);
  if (!commit) return std::nullopt;
  std::string text = file_at_commit(repo_root, *commit, path);
  // An empty file and a file git cannot show are not told apart: both give nothing.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace murkwall::audit
