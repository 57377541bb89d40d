#pragma once
// The tree the checkers of a commit run in. A commit records the index, not the working tree, so a
// staged run checks a "shadow" copy of the repository whose tracked files hold the index's content
// and whose untracked and ignored paths (node_modules, generated code) are links to the working
// tree's. The copy persists inside the git directory (each linked worktree has its own) and is
// brought up to date from the index on every run, rewriting only what changed, so the tools' own
// caches stay warm. Neither the working tree nor the index is ever touched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murkwall::checkers {

namespace fs = std::filesystem;

/// What one path of the shadow tree should be.
/// `Kept`: a relative link of the working tree that stays inside it (a workspace package's
/// `node_modules/@scope/name -> ../../../name`), written as it stands so that it resolves inside
/// the shadow tree, to what the index holds, and not to the working copy.
struct ShadowEntry {
  enum class Kind : char { File = 'F', Symlink = 'S', Link = 'L', Kept = 'K' };
  Kind kind = Kind::File;
  std::string mode;  ///< the index's mode ("100644", "100755", "120000"); empty for a link
  std::string oid;   ///< the index's object id; empty for a link; a kept link's target, in hexadecimal
  bool operator==(const ShadowEntry&) const = default;
};

/// The wanted state of a shadow tree, by repository-relative path: the index's files and symbolic
/// links, and a link to the working tree for every untracked or ignored path.
using ShadowPlan = std::map<std::string, ShadowEntry>;

/// What the last update wrote at a path: the entry and the file's size and modification time as
/// written, so a file changed behind the tree's back is rewritten.
struct ShadowRecord {
  ShadowEntry entry;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

/// The manifest kept beside a shadow tree.
struct ShadowManifest {
  std::string work_tree;  ///< the working tree the links point into
  std::map<std::string, ShadowRecord> records;
};

/// The manifest's file form: one NUL-terminated record per path, the working tree first.
std::string format_shadow_manifest(const ShadowManifest& manifest);
/// Nothing when the text is not a whole manifest (the tree is then rebuilt from scratch).
std::optional<ShadowManifest> parse_shadow_manifest(std::string_view text);

/// Reads blob contents by object id, in order (git's object store in production).
using BlobReader =
    std::function<util::Result<std::vector<std::optional<std::string>>>(const std::vector<std::string>& oids)>;

/// Brings the tree at `root` from `previous` (nothing: an unknown state, so the tree is emptied
/// first) to `plan`: paths no longer planned are removed (with the directories they leave empty),
/// changed or disturbed paths are rewritten, links point into `work_tree`. Returns the new
/// manifest and, in `rewritten`, how many paths were written.
util::Result<ShadowManifest> update_shadow_tree(const fs::path& root, const fs::path& work_tree,
                                                const std::optional<ShadowManifest>& previous, const ShadowPlan& plan,
                                                const BlobReader& read_blobs, size_t* rewritten = nullptr);

/// The plan of the index `index_file` (by default the one git currently uses: `GIT_INDEX_FILE` is
/// honoured, as by every git process), with links for the paths untracked and ignored in it. An
/// ignored `node_modules` directory that holds workspace links is planned entry by entry (one level
/// into "@scope" directories): its workspace links kept, everything else linked.
util::Result<ShadowPlan> plan_from_index(const fs::path& work_tree, const std::optional<fs::path>& index_file = std::nullopt);

/// A prepared tree for one checker stage. While it lives, the shadow tree is locked against other
/// gate runs of the same working tree; a temporary tree is removed when it goes.
class CheckTree {
 public:
  CheckTree() = default;
  CheckTree(CheckTree&&) noexcept = default;
  CheckTree& operator=(CheckTree&&) noexcept = default;
  ~CheckTree();

  fs::path root;              ///< where the tools run
  bool sees_index = false;    ///< true when `root` holds the index's content
  std::vector<std::string> notices;
  size_t rewritten = 0;       ///< paths written by this run's update

 private:
  friend CheckTree prepare_check_tree(const fs::path& work_tree, bool staged, const std::optional<fs::path>& index_file);
  int lock_fd_ = -1;
  std::optional<fs::path> temporary_;
};

/// The tree a checker stage runs in. Outside staged runs: the working tree. In a staged run: the
/// shadow tree, updated from the index; when another gate run holds it, a fresh temporary tree
/// beside it. When neither can be prepared, the working tree with a notice that says so.
/// `index_file`: the index the commit records when it is not git's own (an agent's commit, gated on
/// a scratch copy of the index).
CheckTree prepare_check_tree(const fs::path& work_tree, bool staged, const std::optional<fs::path>& index_file = std::nullopt);

/// True for the temporary tree of a run that found the shadow tree busy: tools keep no cache of
/// it (a build-info file written for it would make the next run of the shadow tree start cold).
bool is_temporary_tree(const fs::path& root);

/// A path a tool reported, relative to the check tree or absolute, as a repository-relative path:
/// a path inside `tree_root` or inside `work_tree` loses that prefix; anything else is unchanged.
std::string map_to_repository(std::string_view reported, const fs::path& tree_root, const fs::path& work_tree);

}  // namespace murkwall::checkers
