#pragma once
// Regex rules over the text of a run's files, the snippet cut, and the baseline line hash.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enumerate/file_set.hpp"
#include "gate/violation.hpp"
#include "rules/pattern.hpp"

namespace murkwall::scan {

/// Runs every rule over every line of every file of `files` (paths relative to `repo_root`) and
/// returns one violation per hit: rules in list order; within a rule, files in ascending byte
/// order of path and hits in line order. A rule that does not compile, and a file that cannot be
/// read or is binary, are skipped silently; invalid UTF-8 is read as U+FFFD. In file mode rules with `minFiles` above 1
/// are not run; otherwise a rule reports only when it hits in at least `minFiles` files (0 counts
/// as 1). Never fails. The result is the same as searching each rule in each line alone; larger
/// file sets are read by a few worker threads and narrowed by a literal prefilter, neither of
/// which changes it.
/// `contents`, when given, is parallel to `files` and holds what is committed for each file (the
/// index or a commit): those bytes are scanned instead of the working tree, and a file without
/// content is skipped.
std::vector<gate::Violation> scan_regex_rules(const std::vector<rules::Pattern>& rules,
                                              const enumerate::FileSet& files, const enumerate::GateMode& mode,
                                              const std::filesystem::path& repo_root,
                                              const std::vector<enumerate::Blob>* contents = nullptr);

/// The report snippet of a source line: `line` trimmed of Unicode white space, then cut to at
/// most 90 UTF-16 code units (a character above U+FFFF counts 2) at a character boundary.
std::string cut_snippet(std::string_view line);

/// The first whole characters of `text` (valid UTF-8) that together take at most `max_units`
/// UTF-16 code units. No ellipsis is added.
std::string_view cut_utf16(std::string_view text, size_t max_units);

/// The baseline fingerprint of a violation: the first 16 hex characters of the SHA-256 of
/// "engine|ruleId|file|snippet|trimmed lineText", where the snippet has every run of ASCII digits
/// replaced by "#" and `file` is replaced by `replacement_file` when one is given. The line number
/// is not part of it.
std::string line_hash(std::string_view engine, std::string_view rule_id, std::string_view file,
                      std::string_view snippet, std::string_view line_text,
                      const std::optional<std::string>& replacement_file = std::nullopt);

}  // namespace murkwall::scan
