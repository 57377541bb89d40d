#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Result<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return make_error(errno_text(EISDIR));
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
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
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
  if (existed) {
    if (::fchmod(fd, file_mode) != 0) return fail(errno);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, file_mode & ~mask) != 0) return fail(errno);
  }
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

Status append_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(errno_text(errno));
  // One write call: O_APPEND makes it land whole at the end even with concurrent writers.
  const ssize_t n = ::write(fd, content.data(), content.size());
  const int err = errno;
  ::close(fd);
  if (n < 0) return make_error(errno_text(err));
  if (static_cast<size_t>(n) != content.size()) return make_error("short write");
  return ok_status();
}

}  // namespace murkwall::util
