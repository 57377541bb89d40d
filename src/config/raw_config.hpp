#pragma once
// The configuration file's keys as parsed, before defaults and resolution.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rules/packs.hpp"

namespace murkwall::config {

/// The `gate` table: blocking severities per mode.
struct RawGate {
  std::optional<std::vector<std::string>> file;
  std::optional<std::vector<std::string>> staged;
};

/// The top-level keys of the configuration file; every key optional. The keys that choose rule
/// packs (`baseline`, `stack`, `rules`, `astRules`, `fixtures`, `ux`) are the rules' own selection.
struct RawConfig : rules::PackSelection {
  std::optional<std::vector<std::string>> roots;
  std::optional<std::vector<std::string>> exts;
  std::optional<std::vector<std::string>> skip_dirs;
  std::optional<std::vector<std::string>> test_files;
  std::optional<std::vector<std::string>> ast_disable;
  std::shared_ptr<const nlohmann::json> checkers;  ///< the `checkers` table as JSON; null when absent
  std::optional<RawGate> gate;
  std::optional<std::string> suppressions;
  std::optional<uint32_t> checker_concurrency;
  std::optional<uint32_t> tool_timeout_seconds;
  std::optional<uint32_t> ast_max_file_bytes;
  std::optional<bool> block_on_checker_failure;
  std::optional<uint32_t> max_file_bytes;
  std::optional<uint32_t> max_tool_output_bytes;
  /// One notice per unknown top-level key, `gate` key or checker id, in file order (see
  /// key_notices.hpp for the texts). Unknown keys are otherwise ignored.
  std::vector<std::string> notices;
};

}  // namespace murkwall::config
