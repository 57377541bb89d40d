#pragma once
// The checker result cache: a checker whose inputs are unchanged since its last run gets that run's
// findings and notes back without starting its tool. The inputs are fingerprinted, never trusted:
// the content of the tree the tools see, the lockfiles and installed tool versions, the checker's
// options, the configuration and the program itself. Whatever cannot be fingerprinted makes the
// checker run. Only runs that did their work are kept; an infrastructure failure never is.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "checkers/checker.hpp"
#include "config/config.hpp"

namespace murkwall::checkers {

/// The per-checker option that turns the cache off for one checker (`resultCache = false`).
inline constexpr std::string_view kResultCacheOption = "resultCache";

/// Untracked files up to this size are fingerprinted by content; larger ones by size and time.
inline constexpr uintmax_t kHashedUntrackedBytes = 1024 * 1024;

/// True when `checker` can be served from the cache at all: a checker that starts a tool
/// (diff-shape does not) and whose options do not say `resultCache = false`.
bool is_cacheable_checker(std::string_view checker, const CheckerOptions& options);

/// The fingerprint of the tree the checkers see, taken once per stage (SHA-256 hex):
/// - the index listing (`git ls-files -s -z`: modes, blob ids, paths);
/// - the untracked files git does not ignore, each by path and content (size and modification time
///   above `kHashedUntrackedBytes`, the target of a symbolic link); the configuration directory's
///   incident log and cache are left out, since the gate itself writes them;
/// - unless `context.sees_index`, the working-tree content of every tracked file that differs from
///   the index (`git diff-files`), deleted ones marked as such.
/// Nothing when git cannot list any of these: then nothing is served or kept.
std::optional<std::string> tree_fingerprint(const config::ProjectConfig& config, const CheckerContext& context);

/// The key of one checker's run on a tree of fingerprint `tree`: the checker's name and options,
/// the gate mode and file set, the configuration (its table of checkers, roots and directories, and
/// the files of the configuration directory other than the gate's own records), the lockfiles of
/// the repository root (package-lock.json, npm-shrinkwrap.json, pnpm-lock.yaml, yarn.lock,
/// bun.lock, bun.lockb) and the package managers' install records under node_modules, the
/// package.json of every tool the checker may start (and of typescript), the tool executables and
/// this program. Nothing when the checker is not to be cached: diff-shape (no tool), an unknown
/// checker, `resultCache = false`, or a tool that is not installed under node_modules.
std::optional<std::string> result_key(std::string_view checker, const CheckerOptions& options,
                                      const config::ProjectConfig& config, const CheckerContext& context,
                                      const std::string& tree);

/// The output kept for `checker` under `key`; nothing when there is none, it was kept under
/// another key, or the file is unreadable, malformed or a symbolic link.
std::optional<CheckerOutput> load_cached_result(const config::ProjectConfig& config, std::string_view checker,
                                                const std::string& key);

/// Keeps `output` for `checker` under `key` (cache/results/<checker>.json, replaced atomically, one
/// entry per checker). An output with an infrastructure failure is not kept. Failures to write are
/// silent: the cache only ever saves time.
void store_result(const config::ProjectConfig& config, std::string_view checker, const std::string& key,
                  const CheckerOutput& output);

}  // namespace murkwall::checkers
