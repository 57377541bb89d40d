#pragma once
// The files a gate run examines.
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace murkwall::enumerate {

/// How a gate run chose its files.
enum class GateModeKind { File, Staged, Full };

struct GateMode {
  GateModeKind kind = GateModeKind::Staged;
  std::string file_path;  ///< the `--file` argument, file mode only
  /// "file", "staged" or "full".
  std::string_view name() const;
};

/// Ordered repository-relative, "/"-separated paths.
using FileSet = std::vector<std::string>;

/// Builds the file set of a run. Never fails: every problem yields fewer files.
FileSet build_file_set(const GateMode& mode, const config::ProjectConfig& config);

/// True when `path` equals a root as written or starts with it followed by "/".
bool is_under_root(std::string_view path, const std::vector<std::string>& roots);

/// True when the final component's extension (with its dot) is in `exts`.
bool has_gated_extension(std::string_view path, const std::set<std::string>& exts);

/// True when `path` matches "\.test\.(ts|tsx)$".
bool is_test_file(std::string_view path);

}  // namespace murkwall::enumerate
