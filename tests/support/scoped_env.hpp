#pragma once
// Environment control for tests: variables set for one scope, and a search path made only of the
// programs a test chooses (real ones linked in, fake ones written as tiny scripts).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace murkwall::testing {

/// Sets (or, with nothing, unsets) one environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// A directory to use as the whole search path. Real programs are linked in by name; fake ones are
/// scripts that exit 0.
class FakeBin {
 public:
  explicit FakeBin(std::filesystem::path dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }

  /// Links the real program `name` (found on the current search path) into the directory; a program
  /// the machine lacks is left out (tests that need it check `util::find_on_path` first).
  FakeBin& real(const std::string& name) {
    if (const auto found = util::find_on_path(name)) std::filesystem::create_symlink(*found, dir_ / name);
    return *this;
  }

  /// Writes an executable script `name` that does nothing and succeeds.
  FakeBin& fake(const std::string& name) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return *this;
  }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace murkwall::testing
