#pragma once
// A small project for gate tests: a temporary repository root with a "src" root, ".ts" files,
// hand-made rules and the configuration directory ".murkwall".
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "finding/violation.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"
#include "util/strings.hpp"

namespace murkwall::testing {

/// A regex rule; `severity` decides whether it blocks under the fixture's gate lists.
inline rules::Pattern rule(std::string id, std::string pattern, std::string severity = "high") {
  rules::Pattern p;
  p.id = std::move(id);
  p.title = p.id;
  p.severity = std::move(severity);
  p.pattern = std::move(pattern);
  p.resolution = "fix " + p.id;
  return p;
}

/// A configuration over `dir`: roots ["src"], exts [".ts"], both gate lists critical and high,
/// suppressions and baseline in `dir`/.murkwall (created).
inline config::ProjectConfig project_config(const TempDir& dir, std::vector<rules::Pattern> patterns) {
  config::ProjectConfig cfg;
  cfg.repo_root = dir.path();
  cfg.config_dir = dir.path() / ".murkwall";
  std::filesystem::create_directories(cfg.config_dir);
  cfg.roots = {"src"};
  cfg.root_paths = {dir.path() / "src"};
  cfg.exts = {".ts"};
  cfg.skip_dirs = {"node_modules"};
  cfg.patterns = std::move(patterns);
  cfg.gate.staged = {"critical", "high"};
  cfg.gate.file = {"critical", "high"};
  cfg.suppressions = cfg.config_dir / "suppressions.json";
  cfg.baseline_path = cfg.config_dir / "baseline.json";
  return cfg;
}

/// The baseline line hash, computed here from its definition: SHA-256 of
/// "engine|rule|file|snippet with digit runs as #|trimmed line", first 16 hex characters.
inline std::string expected_line_hash(std::string_view engine, std::string_view rule, std::string_view file,
                                      std::string_view snippet, std::string_view line_text) {
  std::string normalised;
  for (size_t i = 0; i < snippet.size(); ++i) {
    const bool digit = snippet[i] >= '0' && snippet[i] <= '9';
    if (!digit) {
      normalised += snippet[i];
    } else if (i == 0 || !(snippet[i - 1] >= '0' && snippet[i - 1] <= '9')) {
      normalised += '#';
    }
  }
  std::string text = std::string(engine) + "|" + std::string(rule) + "|" + std::string(file) + "|" + normalised + "|" +
                     std::string(util::trim(line_text));
  return util::sha256_hex(text).substr(0, 16);
}

/// The hash of a regex finding on a short line (its snippet is the trimmed line).
inline std::string regex_line_hash(std::string_view rule, std::string_view file, std::string_view line_text) {
  return expected_line_hash("regex", rule, file, util::trim(line_text), line_text);
}

/// baseline.json text holding `hash -> (rule, file)` members, in the order given.
inline std::string baseline_json(const std::vector<std::vector<std::string>>& members) {
  std::string text = "{\"version\": 1, \"generated\": \"2024-01-01T00:00:00.000Z\", \"entries\": {";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + members[i][0] + "\": {\"ruleId\": \"" + members[i][1] + "\", \"file\": \"" + members[i][2] + "\"}";
  }
  return text + "}}";
}

}  // namespace murkwall::testing
