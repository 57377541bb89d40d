#pragma once
// The boxed violation report that a blocked gate run prints.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "checkers/checker.hpp"
#include "enumerate/file_set.hpp"
#include "finding/violation.hpp"

namespace murkwall::gate {

/// Who reads a report: the advice on false positives differs.
enum class Reader {
  Agent,   ///< an AI agent, which must leave suppressions to the user
  Person,  ///< a person, who records a suppression themselves
};

/// What a report needs to know about its run beyond the mode. The caller works it out from the
/// surroundings of the run; the defaults are those of an agent's hook.
struct ReportContext {
  Reader reader = Reader::Agent;
  /// A file-mode run made by the pre-commit framework's hook: the files are those of a commit.
  bool commit_framework = false;
  /// Whether the report carries colour codes (`util::Environment::colour` for a person's run).
  bool colour = false;
};

/// How many findings of one checker engine the report shows; the summary counts them all.
inline constexpr size_t kMaxShownPerChecker = 100;

/// Builds the whole report for `violations` (not empty) and writes it to `out` in one write: the
/// box with the title of the run, the violations grouped under engine headings in byte order of
/// engine, file and then line, the summary ending with the run's action, the baselined line when
/// `baselined` > 0 and the advice on false positives for `context.reader`. The title and action
/// follow `mode`: staged and full runs speak of the commit being made, file runs of the edited file
/// (of the commit in the pre-commit framework's run), range runs of the pull request.
/// Colour codes are included when `context.colour` asks for them.
/// A failed write is ignored. Every field of a finding is shown with its control characters
/// escaped (`util::escape_controls`; paths quoted as git quotes them), and of each checker's
/// findings at most `kMaxShownPerChecker` are shown, the rest counted in one line.
void write_report(std::ostream& out, const std::vector<finding::Violation>& violations, size_t baselined,
                  enumerate::GateModeKind mode, const ReportContext& context = {});

/// The report text with colour codes (`colour`) or none at all, the text otherwise the same.
std::string format_report(const std::vector<finding::Violation>& violations, size_t baselined, enumerate::GateModeKind mode,
                          bool colour, const ReportContext& context = {});

/// A checker stage slower than this gets the timing line.
inline constexpr double kTimingLineSeconds = 5.0;

/// The timing line of a checker stage that took `seconds`: "MURKWALL: commit-tier checkers took {N}s — " then
/// each checker in table order as "{name} {S}s", "{name} cached" (served from the result cache) or
/// "{name} moved to CI", separated by ", ". No newline.
std::string format_checker_times(const std::vector<checkers::CheckerTime>& times, double seconds);

}  // namespace murkwall::gate
