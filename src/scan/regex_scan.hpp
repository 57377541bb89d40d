#pragma once
// Regex rules over the text of a run's files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "enumerate/file_set.hpp"
#include "finding/violation.hpp"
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
/// content is skipped. `notices`, when given, receives one `match_limit_notice` per rule that hit
/// the engine's limit somewhere, in rule order.
std::vector<finding::Violation> scan_regex_rules(const std::vector<rules::Pattern>& rules,
                                              const enumerate::FileSet& files, const enumerate::GateMode& mode,
                                              const std::filesystem::path& repo_root,
                                              const std::vector<enumerate::Blob>* contents = nullptr,
                                              std::vector<std::string>* notices = nullptr);

/// The notice of a rule whose search ended on the regex engine's limit in `file` (those lines
/// count as no match), given once per rule per run, naming the first such file.
std::string match_limit_notice(std::string_view rule_id, std::string_view file);

}  // namespace murkwall::scan
