#pragma once
// What git history says about a project's files: churn, the files each commit touched (and which
// of them change together), who committed under a directory, a file's history and its text at a
// commit. Every query is one read-only git run in the repository root; a git that cannot start or
// fails yields empty output, and so the query's empty result. Nothing here reports an error.
//
// The parse_* functions turn a query's output into its result; they are separate from the runs so
// that the parsing can be checked without a repository.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murkwall::audit {

namespace fs = std::filesystem;

/// Path (as git prints it) -> number of commits in the window that touched it.
using ChurnMap = std::unordered_map<std::string, uint32_t>;

/// The paths one commit touched, in git's order.
using CommitGroup = std::vector<std::string>;

/// Co-change tally of the kept commit groups (1 to 20 paths each). Paths are numbered in order of
/// first sighting; a pair is held as two numbers, the path smaller in byte order first, which keeps
/// the tally compact on long histories.
class CoChange {
 public:
  /// One pair of paths that shared at least one kept group.
  struct Pair {
    uint32_t first = 0;   ///< index into paths(); byte-order smaller path
    uint32_t second = 0;  ///< index into paths()
    uint32_t shared = 0;  ///< kept groups holding both
  };

  const std::vector<std::string>& paths() const { return paths_; }
  /// Kept groups that contain each path, by index into paths().
  const std::vector<uint32_t>& commit_counts() const { return commits_; }
  /// Every pair, ordered by (first, second).
  const std::vector<Pair>& pairs() const { return pairs_; }

  /// Kept groups containing `path`; 0 for a path never seen.
  uint32_t commits(std::string_view path) const;
  /// Kept groups containing both paths (in either order); 0 when none.
  uint32_t shared(std::string_view a, std::string_view b) const;

  /// The pair key of two paths: "{} {}", the path smaller in byte order first.
  static std::string pair_key(std::string_view a, std::string_view b);

 private:
  friend std::optional<CoChange> count_co_change(const std::vector<CommitGroup>& groups);
  std::vector<std::string> paths_;
  std::unordered_map<std::string, uint32_t> index_;
  std::vector<uint32_t> commits_;
  std::vector<Pair> pairs_;
};

/// Largest commit group that takes part in co-change counting.
inline constexpr size_t kMaxGroupPaths = 20;

/// Author name -> commits, and their sum.
struct AuthorCounts {
  std::unordered_map<std::string, uint32_t> counts;
  uint32_t total = 0;
};

/// One commit of a file's history.
struct HistoryEntry {
  std::string hash;
  std::string date;  ///< committer date, strict ISO 8601; empty when git printed none
};

// ---- parsing (pure). Output is split into lines with `text_lines` (measures.hpp).

/// `log --name-only --format=` output: each trimmed, non-empty line adds 1 to that path.
ChurnMap parse_churn(std::string_view output);

/// `log --name-only --format=%H` output: a line of exactly 40 hex digits starts a group; other
/// trimmed, non-empty lines join the current group; lines before the first hash are dropped.
std::vector<CommitGroup> parse_commit_groups(std::string_view output);

/// Counts the groups of 1 to 20 paths (counted before duplicates are removed): each distinct path
/// of a group adds 1 to its count and every pair of them adds 1 to the pair. Nothing when no group
/// is kept.
std::optional<CoChange> count_co_change(const std::vector<CommitGroup>& groups);

/// `log --format=%an` output: every non-empty line (untrimmed) is one commit by that name.
AuthorCounts parse_authors(std::string_view output);

/// `log --format=%H %cI` output: per non-empty line, the first space-separated piece is the hash
/// (lines whose first piece is empty are skipped) and the second the date.
std::vector<HistoryEntry> parse_file_history(std::string_view output);

// ---- queries (one git run each, in `repo_root`)

/// Commits per path over the last `window_days` days.
ChurnMap churn_counts(const fs::path& repo_root, uint32_t window_days);

/// The paths of each commit of the last `window_days` days, newest commit first.
std::vector<CommitGroup> commit_groups(const fs::path& repo_root, uint32_t window_days);

/// Commits per author over the last `window_days` days that touched `path` (a file or directory).
AuthorCounts window_authors(const fs::path& repo_root, uint32_t window_days, const std::string& path);

/// (hash, committer date) of every commit that touched `path`, newest first.
std::vector<HistoryEntry> file_history(const fs::path& repo_root, const std::string& path);

/// The text of `path` at `commit` (invalid UTF-8 replaced); empty when git cannot show it.
std::string file_at_commit(const fs::path& repo_root, const std::string& commit, const std::string& path);

/// The newest commit older than `window_days` days; nothing when there is none.
std::optional<std::string> window_start_commit(const fs::path& repo_root, uint32_t window_days);

/// The text of `path` as of `window_start_commit`; nothing when there is no such commit or the
/// text is empty. Two git runs: callers asking for several files resolve the commit once with
/// `window_start_commit` and use `file_at_commit`.
std::optional<std::string> file_at_window_start(const fs::path& repo_root, uint32_t window_days,
                                                const std::string& path);

}  // namespace murkwall::audit
