#pragma once
// A uniquely named temporary directory removed with its content when the test ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "util/process.hpp"

namespace murkwall::testing {

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "murkwall-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    path_ = std::filesystem::canonical(templ);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// Writes `content` to `rel` (creating parent directories) and returns the full path.
  std::filesystem::path write(const std::string& rel, std::string_view content) const {
    const auto full = path_ / rel;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

 private:
  std::filesystem::path path_;
};

/// Runs git in `dir` with a fixed identity; aborts the test on failure.
inline std::string git(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv{"git", "-c", "user.name=Test", "-c", "user.email=test@example.com",
                                "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = util::run_process(argv, dir);
  if (!r || !r->success()) std::abort();
  return r->out;
}

}  // namespace murkwall::testing
