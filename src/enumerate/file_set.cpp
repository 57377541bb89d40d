#include "enumerate/file_set.hpp"

#include <optional>

#include <fmt/format.h>
#include <system_error>
#include <unordered_set>

#include "git/git.hpp"
#include "git/objects.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::enumerate {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Components of a path written with either separator. Repeated separators and "." components
// carry no meaning and are dropped; a leading separator becomes the root component "/".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && is_separator(path.front())) parts.emplace_back("/");
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && is_separator(path[pos])) ++pos;
    size_t end = pos;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end;
  }
  return parts;
}

// Absolute in the POSIX sense ("/x") or written with a drive letter ("C:\x", "C:/x"), so that a
// path handed over from a Windows agent is recognised wherever the program runs.
bool is_absolute_text(std::string_view path) {
  if (!path.empty() && path.front() == '/') return true;
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && is_separator(path[2]);
  return drive;
}

// `path` with `root` removed from its front, compared component by component, joined with "/";
// nothing when `path` is not inside `root`. The root itself yields "".
std::optional<std::string> strip_root(std::string_view path, std::string_view root) {
  const auto path_parts = components(path);
  const auto root_parts = components(root);
  if (root_parts.size() > path_parts.size()) return std::nullopt;
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return std::nullopt;
  }
  std::string rel;
  for (size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    // "<root>/../x" only looks as if it were inside.
    if (path_parts[i] == "..") return std::nullopt;
    if (!rel.empty()) rel += '/';
    rel.append(path_parts[i]);
  }
  return rel;
}

std::string slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

bool gated(std::string_view path, const config::ProjectConfig& config) {
  return is_under_root(path, config.roots) && has_gated_extension(path, config.exts);
}

// True when repository-relative `path` stays inside the repository: its ".." steps, and every
// symbolic link on the way (the file itself included), resolved. A path that leads out must not
// have the outside file read and reported as if it were the project's.
bool stays_inside(const std::string& path, const config::ProjectConfig& config) {
  const fs::path lexical = fs::path(path).lexically_normal();
  if (lexical.empty() || *lexical.begin() == "..") return false;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(config.repo_root, ec);
  if (ec) return false;
  const fs::path target = fs::weakly_canonical(config.repo_root / lexical, ec);
  if (ec) return false;
  const fs::path inside = target.lexically_relative(root);
  return !inside.empty() && *inside.begin() != "..";
}

// A `--file` argument relative to the repository root; nothing when it leads outside it. The
// repository root is canonical (git resolves links), so an absolute path through a linked
// directory is compared again once its own links are resolved.
std::optional<std::string> repository_relative(const std::string& arg, const config::ProjectConfig& config) {
  std::string path = util::utf8_lossy(arg);
  if (is_absolute_text(path)) {
    auto rel = strip_root(path, config.repo_root.string());
    if (!rel && path.front() == '/') {
      std::error_code ec;
      const fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
      if (!ec) rel = strip_root(canonical.string(), config.repo_root.string());
    }
    if (!rel) return std::nullopt;
    path = std::move(*rel);
  }
  path = slashes(std::move(path));
  if (!stays_inside(path, config)) return std::nullopt;
  return path;
}

FileSet file_mode(const std::vector<std::string>& args, const config::ProjectConfig& config) {
  FileSet files;
  for (const std::string& arg : args) {
    auto path = repository_relative(arg, config);
    if (!path || !gated(*path, config)) continue;
    if (!util::path_exists(config.repo_root / *path)) continue;
    files.push_back(std::move(*path));
  }
  return files;
}

// The staged or range listing kept to the gated paths, with each path's new object id ("" for a
// deletion or anything else that is not read as a file).
struct Listing {
  FileSet files;
  std::vector<std::string> oids;
};

std::optional<Listing> changed_mode(const GateMode& mode, const config::ProjectConfig& config) {
  const auto changes = mode.kind == GateModeKind::Range
                           ? git::range_changes(config.repo_root, mode.range_base, mode.range_head)
                           : git::staged_changes(config.repo_root, config.index_file);
  if (!changes) return std::nullopt;
  Listing listing;
  for (const git::ChangedPath& change : *changes) {
    // A range gates what its head holds: a file gone there has nothing to check.
    if (mode.kind == GateModeKind::Range && !change.is_readable_blob()) continue;
    if (!gated(change.path, config)) continue;
    listing.files.push_back(change.path);
    listing.oids.push_back(change.is_readable_blob() ? change.oid : std::string());
  }
  return listing;
}

// Depth-first walk in directory enumeration order. Symbolic links are neither followed nor
// listed; a directory named in skipDirs is never opened.
class Walker {
 public:
  Walker(const config::ProjectConfig& config, FileSet& out) : config_(config), out_(out) {}

  void walk_root(const fs::path& root) {
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (ec || !fs::exists(status)) return;
    const auto rel = strip_root(root.string(), config_.repo_root.string());
    if (fs::is_regular_file(status)) {
      if (rel) add(*rel);
      return;
    }
    const std::string root_text = root.string();
    const auto parts = components(root_text);
    if (!fs::is_directory(status) || (!parts.empty() && config_.skip_dirs.count(std::string(parts.back())))) return;
    // A root outside the repository can contribute nothing: skip the walk.
    if (rel) walk_dir(root, *rel);
  }

 private:
  void walk_dir(const fs::path& dir, const std::string& rel) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      // The entry's type comes from the directory listing itself; asking is_symlink first keeps
      // the other questions from following a link.
      std::error_code type_ec;
      if (entry.is_symlink(type_ec) || type_ec) continue;
      const std::string name = entry.path().filename().string();
      const std::string child = rel.empty() ? name : rel + "/" + name;
      if (entry.is_directory(type_ec)) {
        if (!config_.skip_dirs.count(name)) walk_dir(entry.path(), child);
      } else if (entry.is_regular_file(type_ec)) {
        add(child);
      }
    }
  }

  void add(const std::string& rel) {
    if (!has_gated_extension(rel, config_.exts)) return;
    std::string path = slashes(util::utf8_lossy(rel));
    // Overlapping roots would list a file twice; the first sighting wins.
    if (seen_.insert(path).second) out_.push_back(std::move(path));
  }

  const config::ProjectConfig& config_;
  FileSet& out_;
  std::unordered_set<std::string> seen_;
};

FileSet full_mode(const config::ProjectConfig& config) {
  FileSet files;
  Walker walker(config, files);
  for (const fs::path& root : config.root_paths) walker.walk_root(root);
  return files;
}

}  // namespace

std::string_view GateMode::name() const {
  switch (kind) {
    case GateModeKind::File:
      return "file";
    case GateModeKind::Staged:
      return "staged";
    case GateModeKind::Full:
      return "full";
    case GateModeKind::Range:
      return "range";
  }
  return "staged";
}

FileSet build_file_set(const GateMode& mode, const config::ProjectConfig& config) {
  switch (mode.kind) {
    case GateModeKind::File:
      return file_mode(mode.file_paths, config);
    case GateModeKind::Staged:
    case GateModeKind::Range: {
      auto listing = changed_mode(mode, config);
      return listing ? std::move(listing->files) : FileSet{};
    }
    case GateModeKind::Full:
      return full_mode(config);
  }
  return {};
}

FileSelection select_files(const GateMode& mode, const config::ProjectConfig& config) {
  if (!mode.gates_commit()) return {build_file_set(mode, config), std::nullopt};
  auto listing = changed_mode(mode, config);
  if (!listing) {
    FileSelection failed;
    failed.listing_failed = true;
    return failed;
  }
  FileSelection selection;
  selection.files = std::move(listing->files);
  std::vector<std::string> wanted;
  std::vector<size_t> slot;
  for (size_t i = 0; i < listing->oids.size(); ++i) {
    if (listing->oids[i].empty()) continue;
    wanted.push_back(listing->oids[i]);
    slot.push_back(i);
  }
  const uint64_t limit = util::max_file_bytes();
  auto blobs = git::read_blobs(config.repo_root, wanted, limit);
  // Objects that cannot be read leave the working tree as the only source there is.
  if (!blobs) return selection;
  std::vector<Blob> contents(selection.files.size());
  for (size_t k = 0; k < slot.size(); ++k) {
    git::BlobRead& blob = (*blobs)[k];
    if (blob.kind == git::BlobRead::Kind::Text) contents[slot[k]] = std::move(blob.text);
    // A binary file is left out without a word, as git leaves it out of a diff's text; a text
    // file too large to hold is said to be unchecked.
    if (blob.kind == git::BlobRead::Kind::TooLarge) {
      selection.notices.push_back(
          fmt::format("{}: {} \u2014 not checked", util::quote_path(selection.files[slot[k]]), util::over_limit_text(limit)));
    }
  }
  selection.contents = std::move(contents);
  return selection;
}

util::Result<std::string> resolve_file_argument(const std::string& arg, const config::ProjectConfig& config) {
  const auto path = repository_relative(arg, config);
  std::error_code ec;
  if (!path || path->empty() || !fs::is_regular_file(config.repo_root / *path, ec)) {
    return util::make_error(fmt::format("murkwall: --file {}: no such file in the repository", util::utf8_lossy(arg)));
  }
  return *path;
}

bool is_under_root(std::string_view path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (path == root) return true;
    if (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/') return true;
  }
  return false;
}

bool has_gated_extension(std::string_view path, const std::set<std::string>& exts) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot));
  return exts.count(ext) > 0;
}

bool is_test_file(std::string_view path) {
  // Same as the expression "\.test\.(ts|tsx)$" with "$" at the very end only.
  const auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  return ends_with(".test.ts") || ends_with(".test.tsx");
}

}  // namespace murkwall::enumerate
