#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>

#include "util/strings.hpp"

namespace murkwall::util {

std::string errno_text(int err) {
  // std::error_code gives the same text as strerror without its thread-safety caveats.
  return std::error_code(err, std::generic_category()).message();
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path join_path(const fs::path& base, const fs::path& rel) {
  if (rel.is_absolute()) return rel;
  return base / rel;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

Result<fs::path> current_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return make_error(ec.message());
  return cwd;
}

namespace {

std::atomic<uint64_t> g_max_file_bytes{kDefaultMaxFileBytes};

}  // namespace

uint64_t max_file_bytes() { return g_max_file_bytes.load(); }
void set_max_file_bytes(uint64_t limit) { g_max_file_bytes.store(limit); }

std::string over_limit_text(uint64_t limit) {
  return "larger than the " + std::to_string(limit) + "-byte limit (maxFileBytes)";
}

Result<std::string> read_file(const fs::path& path) { return read_file(path, max_file_bytes()); }

Result<OpenedFile> open_regular_file(const fs::path& path, uint64_t limit) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return make_error(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    // A device (/dev/zero) or a FIFO would be read without end.
    return make_error(dir ? errno_text(EISDIR) : std::string("not a regular file"));
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return make_error(over_limit_text(limit));
  }
  return OpenedFile{fd, static_cast<uint64_t>(st.st_size)};
}

Result<std::string> read_file(const fs::path& path, uint64_t limit) {
  MURKWALL_TRY_ASSIGN(const OpenedFile file, open_regular_file(path, limit));
  const int fd = file.fd;
  std::string data;
  if (file.size > 0) data.reserve(static_cast<size_t>(file.size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return make_error(errno_text(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (data.size() > limit) {
      ::close(fd);
      return make_error(over_limit_text(limit));
    }
  }
  ::close(fd);
  return data;
}

namespace {

Status write_all(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 10; ++i) s += digits[rng() % 36];
  return s;
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view content, fs::perms mode) {
  mode_t file_mode = static_cast<mode_t>(mode);
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed) file_mode = st.st_mode & 07777;

  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    std::string name = ".";  // appended piece by piece: "." + std::string&& trips g++ 12's -Wrestrict at -O3
    name += path.filename().native();
    name += ".tmp-";
    name += random_suffix();
    tmp = dir / name;
    // A new file gets `mode` less the umask from open() itself: reading the umask means setting
    // it, which would race with files other threads create meanwhile.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : file_mode);
    if (fd < 0 && errno != EEXIST) return make_error(errno_text(errno));
  }
  if (fd < 0) return make_error(errno_text(EEXIST));

  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return make_error(errno_text(err));
  };
  if (Status w = write_all(fd, content); !w) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return w;
  }
  if (existed && ::fchmod(fd, file_mode) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return make_error(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return make_error(errno_text(err));
  }
  return ok_status();
}

namespace {

// Opens `path` for appending without following a link in its last component; creates it when
// missing (`created` says so). A link, dangling or not, gives ELOOP.
int open_for_append(const fs::path& path, bool& created) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // O_EXCL never follows a link: a dangling one gives EEXIST and the next round ELOOP.
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

Status write_scratch_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(errno_text(errno));
  Status written = write_all(fd, content);
  if (::close(fd) != 0 && written) written = make_error(errno_text(errno));
  if (!written) ::unlink(path.c_str());
  return written;
}

Status append_file(const fs::path& path, std::string_view content) {
  bool created = false;
  const int fd = open_for_append(path, created);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return make_error("not a regular file (a symbolic link)");
    return make_error(errno_text(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return make_error("not a regular file");
  }
  const off_t old_end = st.st_size;
  // One write call: O_APPEND makes it land whole at the end even with concurrent writers.
  const ssize_t n = ::write(fd, content.data(), content.size());
  const int err = errno;
  if (n >= 0 && static_cast<size_t>(n) == content.size()) {
    ::close(fd);
    return ok_status();
  }
  // A full disk or a quota: take the partial line back so the log stays whole lines. Cut only
  // when nobody appended after us; a file this call made and left empty goes again.
  if (n > 0 && ::fstat(fd, &st) == 0 && st.st_size == old_end + n) (void)::ftruncate(fd, old_end);
  ::close(fd);
  if (created && ::stat(path.c_str(), &st) == 0 && st.st_size == 0) ::unlink(path.c_str());
  if (n < 0) return make_error(errno_text(err));
  return make_error("short write");
}

Status check_state_path(const fs::path& base, const fs::path& path) {
  const fs::path rel = path.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return make_error("not inside " + path_text(base));
  fs::path at = base;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    at /= *it;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return ok_status();  // made fresh later, below a checked directory
      return make_error(path_text(at) + ": " + errno_text(errno));
    }
    if (S_ISLNK(st.st_mode)) return make_error(path_text(at) + " is a symbolic link");
    const bool last = std::next(it) == rel.end();
    if (!last && !S_ISDIR(st.st_mode)) return make_error(path_text(at) + " is not a directory");
  }
  return ok_status();
}

}  // namespace murkwall::util
