#include "util/temp_dir.hpp"

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/fs.hpp"

namespace murkwall::util {

namespace fs = std::filesystem;

Result<TempDir> TempDir::create(std::string_view prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return make_error(ec.message());
  std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(templ.data())) return make_error(errno_text(errno));
  return TempDir(fs::path(templ));
}

Result<TempDir> TempDir::create_in_memory(std::string_view prefix) {
  if (const auto chosen = env_var("TMPDIR"); chosen && !chosen->empty()) return make_error("TMPDIR is set");
  static constexpr const char* kShm = "/dev/shm";
  // A shared directory is usable as /tmp is: a real directory (not a link), memory-backed, and
  // sticky (nobody removes or replaces what another user made there) or this user's own.
  struct stat st {};
  struct statfs sfs {};
  if (::lstat(kShm, &st) != 0 || !S_ISDIR(st.st_mode)) return make_error("no /dev/shm directory");
  if (!(st.st_mode & S_ISVTX) && st.st_uid != ::geteuid()) return make_error("/dev/shm is not sticky");
  if (::statfs(kShm, &sfs) != 0 || sfs.f_type != TMPFS_MAGIC) return make_error("/dev/shm is not in memory");
  std::string templ = (fs::path(kShm) / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(templ.data())) return make_error(errno_text(errno));
  return TempDir(fs::path(templ));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace murkwall::util
