#include "util/temp_dir.hpp"

#include <stdlib.h>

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

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace murkwall::util
