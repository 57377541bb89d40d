#pragma once
// Suppressions (suppressions.json) and the severity-and-suppression pass of every gate run.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "finding/stage_output.hpp"
#include "util/result.hpp"

namespace murkwall::gate {

/// One suppression: silences the violation of rule `id` in `file` on the line whose trimmed
/// text has the fingerprint `line_hash`.
struct SuppressionEntry {
  std::string id;
  std::string file;
  std::string line_hash;
};

/// Reads suppressions.json at `path`. A path that does not exist gives an empty list. Errors: the
/// system's text when the file cannot be read, the JSON reader's message (with line and column)
/// when it does not parse or an entry lacks one of its three string members, and
/// "\"entries\" is not an array" when the top level has no array under `entries`.
util::Result<std::vector<SuppressionEntry>> load_suppressions(const std::filesystem::path& path);

/// The same read, streaming: each entry is handed to `visit` as soon as it is read, so the file is
/// never held. After an error, the entries already handed over must be disregarded.
util::Status read_suppressions(const std::filesystem::path& path,
                               const std::function<void(SuppressionEntry&&)>& visit);

/// The suppression fingerprint of a line: SHA-1 of `line_text` trimmed of Unicode white space,
/// 40 lower-case hex characters. Not the baseline's line hash.
std::string suppression_fingerprint(std::string_view line_text);

/// The first filter of every gate run: keeps, in the order given, the violations whose severity is
/// in the blocking list of the run (`config.gate.staged` when `staged_list`, else
/// `config.gate.file`) and that no suppression covers. A malformed suppressions file suppresses
/// nothing and gives one notice.
finding::StageOutput filter_severity_and_suppressions(std::vector<finding::Violation> violations,
                                                      const config::ProjectConfig& config, bool staged_list);

}  // namespace murkwall::gate
