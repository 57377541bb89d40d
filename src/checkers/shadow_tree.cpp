#include "checkers/shadow_tree.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "git/git.hpp"
#include "git/objects.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/strings.hpp"

namespace murkwall::checkers {

namespace {

constexpr std::string_view kManifestName = "shadow.manifest";
constexpr std::string_view kTemporaryPrefix = "shadow-run-";
// Blobs are read in batches: a first build of a large repository never holds all of it at once.
constexpr size_t kBlobBatch = 2000;

// lstat's size and modification time, nothing when the path is absent.
std::optional<std::pair<uint64_t, int64_t>> stat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return std::pair<uint64_t, int64_t>{static_cast<uint64_t>(st.st_size), mtime};
}

bool is_symlink_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// True when what is on disk is still what the record says was written there.
bool still_written(const fs::path& path, const ShadowRecord& record) {
  if (record.entry.kind != ShadowEntry::Kind::File) return is_symlink_at(path);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const auto st = stat_of(path);
  return st && st->first == record.size && st->second == record.mtime_ns;
}

// Removes whatever is at `path` (never following a link) and then every directory the removal
// left empty, up to (not including) `root`.
void remove_and_prune(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  for (fs::path dir = path.parent_path(); dir != root && dir.native().size() > root.native().size();
       dir = dir.parent_path()) {
    if (!fs::is_empty(dir, ec) || ec) break;
    fs::remove(dir, ec);
  }
}

// Makes room for a new entry at `path`: its parents exist as real directories, nothing is at it.
util::Status clear_place(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  // A parent that is a file or link (a path that changed from file to directory) goes first.
  for (fs::path dir = path.parent_path(); dir.native().size() > root.native().size(); dir = dir.parent_path()) {
    const auto status = fs::symlink_status(dir, ec);
    if (fs::exists(status) && !fs::is_directory(status)) fs::remove(dir, ec);
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) return util::make_error(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  fs::remove_all(path, ec);
  if (ec) return util::make_error(fmt::format("cannot clear {}: {}", path.string(), ec.message()));
  return util::ok_status();
}

bool has_blob(const ShadowEntry& entry) {
  return entry.kind == ShadowEntry::Kind::File || entry.kind == ShadowEntry::Kind::Symlink;
}

util::Status write_entry(const fs::path& path, const ShadowEntry& entry, const fs::path& work_tree,
                         const std::string* blob, const std::string& rel) {
  std::error_code ec;
  if (entry.kind == ShadowEntry::Kind::Link) {
    fs::create_symlink(util::join_path(work_tree, rel), path, ec);
  } else if (entry.kind == ShadowEntry::Kind::Kept) {
    const auto target = util::bytes_of_hex(entry.oid);
    if (!target) return util::make_error(fmt::format("cannot write {}: unreadable link target", path.string()));
    fs::create_symlink(fs::path(*target), path, ec);
  } else if (entry.kind == ShadowEntry::Kind::Symlink) {
    fs::create_symlink(fs::path(blob ? *blob : std::string()), path, ec);
  } else {
    {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      if (blob) file.write(blob->data(), static_cast<std::streamsize>(blob->size()));
      file.close();
      if (!file) return util::make_error(fmt::format("cannot write {}", path.string()));
    }
    const auto perms = entry.mode == "100755" ? fs::perms(0755) : fs::perms(0644);
    fs::permissions(path, perms, ec);
  }
  if (ec) return util::make_error(fmt::format("cannot write {}: {}", path.string(), ec.message()));
  return util::ok_status();
}

// Writes the `todo` paths of `plan`, reading the blobs they need in batches.
util::Status write_entries(const fs::path& root, const fs::path& work_tree, const ShadowPlan& plan,
                           const std::vector<std::string>& todo, const BlobReader& read_blobs,
                           ShadowManifest& manifest) {
  for (size_t start = 0; start < todo.size(); start += kBlobBatch) {
    const size_t stop = std::min(todo.size(), start + kBlobBatch);
    std::vector<std::string> oids;
    for (size_t i = start; i < stop; ++i) {
      const ShadowEntry& entry = plan.at(todo[i]);
      if (has_blob(entry)) oids.push_back(entry.oid);
    }
    MURKWALL_TRY_ASSIGN(auto blobs, read_blobs(oids));
    if (blobs.size() != oids.size()) return util::make_error("git returned the wrong number of objects");
    size_t next_blob = 0;
    for (size_t i = start; i < stop; ++i) {
      const std::string& rel = todo[i];
      const ShadowEntry& entry = plan.at(rel);
      const std::string* blob = nullptr;
      if (has_blob(entry)) {
        const auto& read = blobs[next_blob++];
        if (!read) return util::make_error(fmt::format("object {} of {} is missing", entry.oid, rel));
        blob = &*read;
      }
      const fs::path path = util::join_path(root, rel);
      MURKWALL_TRY(clear_place(root, path));
      MURKWALL_TRY(write_entry(path, entry, work_tree, blob, rel));
      ShadowRecord record{entry, 0, 0};
      if (entry.kind == ShadowEntry::Kind::File) {
        const auto st = stat_of(path);
        if (!st) return util::make_error(fmt::format("cannot read back {}", path.string()));
        record.size = st->first;
        record.mtime_ns = st->second;
      }
      manifest.records[rel] = record;
    }
  }
  return util::ok_status();
}

// A repository-relative path the tree may hold: no absolute path, no "." or ".." component.
bool safe_relative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (const std::string_view part : util::split(rel, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

std::string format_shadow_manifest(const ShadowManifest& manifest) {
  std::string out = "R ";
  out.append(manifest.work_tree).push_back('\0');
  for (const auto& [rel, record] : manifest.records) {
    const ShadowEntry& e = record.entry;
    out.append(fmt::format("{} {} {} {} {} ", static_cast<char>(e.kind), e.mode.empty() ? "-" : e.mode,
                           e.oid.empty() ? "-" : e.oid, record.size, record.mtime_ns));
    out.append(rel).push_back('\0');
  }
  return out;
}

std::optional<ShadowManifest> parse_shadow_manifest(std::string_view text) {
  ShadowManifest manifest;
  if (!text.starts_with("R ") || text.empty() || text.back() != '\0') return std::nullopt;
  size_t end = text.find('\0');
  manifest.work_tree = std::string(text.substr(2, end - 2));
  size_t pos = end + 1;
  while (pos < text.size()) {
    end = text.find('\0', pos);
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // "<kind> <mode> <oid> <size> <mtime> <path>"
    std::string_view rest = line;
    std::string_view fields[5];
    for (auto& field : fields) {
      const size_t space = rest.find(' ');
      if (space == std::string_view::npos) return std::nullopt;
      field = rest.substr(0, space);
      rest.remove_prefix(space + 1);
    }
    if (fields[0].size() != 1 || !safe_relative(rest)) return std::nullopt;
    ShadowRecord record;
    const char kind = fields[0][0];
    if (kind != 'F' && kind != 'S' && kind != 'L' && kind != 'K') return std::nullopt;
    record.entry.kind = static_cast<ShadowEntry::Kind>(kind);
    if (fields[1] != "-") record.entry.mode = std::string(fields[1]);
    if (fields[2] != "-") record.entry.oid = std::string(fields[2]);
    const auto number = [](std::string_view digits, auto& value) {
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      return ec == std::errc() && ptr == digits.data() + digits.size();
    };
    if (!number(fields[3], record.size) || !number(fields[4], record.mtime_ns)) return std::nullopt;
    manifest.records.emplace(std::string(rest), std::move(record));
  }
  return manifest;
}

util::Result<ShadowManifest> update_shadow_tree(const fs::path& root, const fs::path& work_tree,
                                                const std::optional<ShadowManifest>& previous, const ShadowPlan& plan,
                                                const BlobReader& read_blobs, size_t* rewritten) {
  std::error_code ec;
  const bool known = previous && previous->work_tree == work_tree.string();
  if (!known) fs::remove_all(root, ec);
  fs::create_directories(root, ec);
  if (ec) return util::make_error(fmt::format("cannot create {}: {}", root.string(), ec.message()));

  ShadowManifest manifest;
  manifest.work_tree = work_tree.string();
  // Removals first, so a path that turns from a file into a directory (or back) finds room.
  if (known) {
    for (const auto& [rel, record] : previous->records) {
      const auto wanted = plan.find(rel);
      if (wanted != plan.end() && wanted->second == record.entry) continue;
      remove_and_prune(root, util::join_path(root, rel));
    }
  }
  std::vector<std::string> todo;
  for (const auto& [rel, entry] : plan) {
    if (known) {
      const auto had = previous->records.find(rel);
      if (had != previous->records.end() && had->second.entry == entry &&
          still_written(util::join_path(root, rel), had->second)) {
        manifest.records[rel] = had->second;
        continue;
      }
    }
    todo.push_back(rel);
  }
  MURKWALL_TRY(write_entries(root, work_tree, plan, todo, read_blobs, manifest));
  if (rewritten) *rewritten = todo.size();
  return manifest;
}

namespace {

// `git ls-files -s -t -z`: "<tag> <mode> <oid> <stage>\t<path>\0" per index entry, the tag "S" for
// a path outside a sparse checkout (skip-worktree).
util::Status add_index_entries(const fs::path& work_tree, const std::optional<fs::path>& index_file,
                               ShadowPlan& plan) {
  const auto run = git::run_git({"ls-files", "-s", "-t", "-z"}, work_tree, index_file);
  if (!run) return util::make_error("git ls-files failed: " + run.error());
  if (!run->success()) return util::make_error("git ls-files failed: " + std::string(util::trim(run->err)));
  for (const std::string_view record : util::split(run->out, '\0')) {
    if (record.empty()) continue;
    const size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return util::make_error("unreadable index listing");
    const std::vector<std::string> head = util::split(record.substr(0, tab), ' ');
    const std::string_view rel = record.substr(tab + 1);
    if (head.size() != 4 || !safe_relative(rel)) continue;
    // A conflicted path cannot be committed; its higher stages are left out.
    if (head[3] != "0") continue;
    // A path a sparse checkout leaves out of the working tree stays out of this tree too: the tools
    // never see it by hand either, the commit keeps it as it was, and a partial clone may not even
    // hold its content. One that is on disk all the same (a skip-worktree file kept locally) is laid
    // out like any other.
    if (head[0] == "S") {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(util::join_path(work_tree, rel), ec))) continue;
    }
    const std::string& mode = head[1];
    ShadowEntry entry;
    if (mode == "100644" || mode == "100755") {
      entry = {ShadowEntry::Kind::File, mode, head[2]};
    } else if (mode == "120000") {
      entry = {ShadowEntry::Kind::Symlink, mode, head[2]};
    } else {
      entry = {ShadowEntry::Kind::Link, {}, {}};  // a submodule: its checkout, as it is
    }
    plan[std::string(rel)] = std::move(entry);
  }
  return util::ok_status();
}

// The target of the link at `rel` when it is a workspace link: relative, and staying inside the
// working tree from where it is (so, written as it stands, inside the shadow tree too).
std::optional<std::string> workspace_link_target(const fs::path& work_tree, const std::string& rel) {
  std::error_code ec;
  const fs::path link = util::join_path(work_tree, rel);
  if (!fs::is_symlink(fs::symlink_status(link, ec))) return std::nullopt;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec || target.empty() || target.is_absolute()) return std::nullopt;
  const std::string reached = (fs::path(rel).parent_path() / target).lexically_normal().generic_string();
  if (reached.empty() || reached == "." || reached == ".." || reached.starts_with("../")) return std::nullopt;
  return target.string();
}

// Plans each entry of the working tree's directory `dir` (repository-relative): a workspace link
// kept, an "@scope" directory (when `scopes`) entry by entry, anything else a link. `kept` tells
// whether a workspace link was found.
void plan_directory_entries(const fs::path& work_tree, const std::string& dir, bool scopes, ShadowPlan& entries,
                            bool& kept) {
  std::error_code ec;
  fs::directory_iterator it(util::join_path(work_tree, dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string rel = dir;
    rel.push_back('/');
    rel.append(name);
    if (!safe_relative(rel)) continue;
    if (auto target = workspace_link_target(work_tree, rel)) {
      entries[rel] = ShadowEntry{ShadowEntry::Kind::Kept, {}, util::hex_text(*target)};
      kept = true;
    } else if (scopes && name.starts_with('@') && fs::is_directory(it->symlink_status(ec))) {
      plan_directory_entries(work_tree, rel, false, entries, kept);
    } else {
      entries[rel] = ShadowEntry{ShadowEntry::Kind::Link, {}, {}};
    }
  }
}

// Untracked and ignored paths, a wholly untracked directory as one entry ("dir/"), except an
// installed `node_modules` that holds workspace links: linked whole, those links would lead from
// the shadow tree to the sibling packages' working copies instead of their staged content.
util::Status add_working_tree_links(const fs::path& work_tree, const std::optional<fs::path>& index_file,
                                    ShadowPlan& plan) {
  const auto run = git::run_git({"ls-files", "-z", "--others", "--directory"}, work_tree, index_file);
  if (!run) return util::make_error("git ls-files failed: " + run.error());
  if (!run->success()) return util::make_error("git ls-files failed: " + std::string(util::trim(run->err)));
  for (std::string_view rel : util::split(run->out, '\0')) {
    while (rel.ends_with('/')) rel.remove_suffix(1);
    if (!safe_relative(rel)) continue;
    const std::string path(rel);
    if (fs::path(path).filename() == "node_modules") {
      ShadowPlan entries;
      bool kept = false;
      std::error_code ec;
      if (fs::is_directory(fs::symlink_status(util::join_path(work_tree, path), ec))) {
        plan_directory_entries(work_tree, path, true, entries, kept);
      }
      if (kept) {
        plan.merge(entries);
        continue;
      }
    }
    plan.emplace(path, ShadowEntry{ShadowEntry::Kind::Link, {}, {}});
  }
  return util::ok_status();
}

// A file deleted from the index but kept on disk (`git rm --cached`) is untracked now, yet the
// commit removes it: it is not linked in, nor is a wholly untracked directory that holds it.
void drop_staged_deletions(const fs::path& work_tree, const std::optional<fs::path>& index_file, ShadowPlan& plan) {
  // Before the first commit there is nothing to delete (and no HEAD to compare with).
  const auto run =
      git::run_git({"diff", "--cached", "--name-only", "-z", "--no-renames", "--diff-filter=D"}, work_tree, index_file);
  if (!run || !run->success()) return;
  for (const std::string& deleted : util::split(run->out, '\0')) {
    for (std::string_view at = deleted; !at.empty();) {
      const auto it = plan.find(std::string(at));
      if (it != plan.end() && it->second.kind == ShadowEntry::Kind::Link) plan.erase(it);
      const size_t slash = at.rfind('/');
      at = slash == std::string_view::npos ? std::string_view() : at.substr(0, slash);
    }
  }
}

// Where this working tree's shadow lives: "murkwall" in its own git directory.
util::Result<fs::path> shadow_home(const fs::path& work_tree) {
  const auto run = git::run_git({"rev-parse", "--path-format=absolute", "--git-path", "murkwall"}, work_tree);
  if (!run || !run->success()) return util::make_error("git cannot name the git directory");
  const std::string_view text = util::trim(run->out);
  if (text.empty()) return util::make_error("git cannot name the git directory");
  fs::path home(text);
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return util::make_error(fmt::format("cannot create {}: {}", home.string(), ec.message()));
  return home;
}

// Takes the shadow's lock without waiting; -1 when another run holds it (or it cannot be had).
int try_lock(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return -1;
  }
  return fd;
}

BlobReader git_blob_reader(const fs::path& work_tree) {
  return [work_tree](const std::vector<std::string>& oids) -> util::Result<std::vector<std::optional<std::string>>> {
    // Every file is laid out whole, binary ones too: the tools see the tree as it will be committed.
    auto blobs = git::read_blobs(work_tree, oids, std::numeric_limits<uint64_t>::max(), true);
    if (!blobs) return util::make_error("git cat-file failed");
    std::vector<std::optional<std::string>> contents;
    contents.reserve(blobs->size());
    for (git::BlobRead& blob : *blobs) {
      if (blob.kind == git::BlobRead::Kind::Text || blob.kind == git::BlobRead::Kind::Binary) {
        contents.emplace_back(std::move(blob.text));
      } else {
        contents.emplace_back(std::nullopt);
      }
    }
    return contents;
  };
}

}  // namespace

util::Result<ShadowPlan> plan_from_index(const fs::path& work_tree, const std::optional<fs::path>& index_file) {
  ShadowPlan plan;
  MURKWALL_TRY(add_index_entries(work_tree, index_file, plan));
  MURKWALL_TRY(add_working_tree_links(work_tree, index_file, plan));
  drop_staged_deletions(work_tree, index_file, plan);
  return plan;
}

CheckTree::~CheckTree() {
  if (temporary_) {
    std::error_code ec;
    fs::remove_all(*temporary_, ec);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

namespace {

// The persistent tree, or under `lock_fd` < 0 a temporary one: brought to `plan`.
util::Result<size_t> build_tree(const fs::path& tree, const fs::path& manifest_path, const fs::path& work_tree,
                                const ShadowPlan& plan, bool persistent) {
  std::optional<ShadowManifest> previous;
  std::error_code ec;
  if (persistent) {
    if (auto text = util::read_file(manifest_path)) previous = parse_shadow_manifest(*text);
    // Until the update has finished, the tree's state is unknown: a run cut short rebuilds.
    fs::remove(manifest_path, ec);
  }
  size_t rewritten = 0;
  MURKWALL_TRY_ASSIGN(auto manifest, update_shadow_tree(tree, work_tree, previous, plan, git_blob_reader(work_tree), &rewritten));
  if (persistent) MURKWALL_TRY(util::write_file_atomic(manifest_path, format_shadow_manifest(manifest)));
  return rewritten;
}

}  // namespace

CheckTree prepare_check_tree(const fs::path& work_tree, bool staged, const std::optional<fs::path>& index_file) {
  CheckTree tree;
  tree.root = work_tree;
  if (!staged) return tree;
  const auto fall_back = [&](const std::string& why) {
    tree.notices.push_back(fmt::format(
        "checkers ran on the working tree, not on what is staged: the index's tree could not be prepared ({})", why));
  };
  auto home = shadow_home(work_tree);
  if (!home) {
    fall_back(home.error());
    return tree;
  }
  auto plan = plan_from_index(work_tree, index_file);
  if (!plan) {
    fall_back(plan.error());
    return tree;
  }
  fs::path root = *home / "shadow";
  const int fd = try_lock(*home / "shadow.lock");
  if (fd >= 0) {
    tree.lock_fd_ = fd;
  } else {
    // Another gate run of this working tree is using the shadow: this one builds its own.
    std::string pattern = (*home / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fall_back(fmt::format("the shadow tree is busy and no temporary tree could be made: {}", util::errno_text(errno)));
      return tree;
    }
    root = pattern;
    tree.temporary_ = root;
  }
  auto built = build_tree(root, *home / std::string(kManifestName), work_tree, *plan, fd >= 0);
  if (!built) {
    fall_back(built.error());
    return tree;
  }
  tree.root = root;
  tree.sees_index = true;
  tree.rewritten = *built;
  return tree;
}

bool is_temporary_tree(const fs::path& root) {
  return root.filename().string().starts_with(kTemporaryPrefix) && root.parent_path().filename() == "murkwall";
}

std::string map_to_repository(std::string_view reported, const fs::path& tree_root, const fs::path& work_tree) {
  const fs::path path(reported);
  // A relative path is relative to the tree the tool ran in; one that climbs out of it may still
  // land in the working tree (a tool that resolved a link into it, such as a package of node_modules).
  const fs::path full = (path.is_absolute() ? path : tree_root / path).lexically_normal();
  for (const fs::path& base : {tree_root, work_tree}) {
    const fs::path rel = full.lexically_relative(base.lexically_normal());
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return rel.generic_string();
  }
  return std::string(reported);
}

}  // namespace murkwall::checkers
