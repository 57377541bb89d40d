#pragma once
// The boxed violation report that a blocked gate run prints.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "enumerate/file_set.hpp"
#include "finding/violation.hpp"

namespace murkwall::gate {

/// How many findings of one checker engine the report shows; the summary counts them all.
inline constexpr size_t kMaxShownPerChecker = 100;

/// Builds the whole report for `violations` (not empty) and writes it to `out` in one write: the
/// box with the title of `mode` (file mode has the edited-file title; staged and full share the
/// staged one), the violations grouped under engine headings in byte order of engine, file and
/// then line, the summary, the baselined line when `baselined` > 0 and the suppressions advice.
/// Colour codes are included unless NO_COLOR is set to a non-empty value (see `report_colour`).
/// A failed write is ignored. Every field of a finding is shown with its control characters
/// escaped (`util::escape_controls`; paths quoted as git quotes them), and of each checker's
/// findings at most `kMaxShownPerChecker` are shown, the rest counted in one line.
void write_report(std::ostream& out, const std::vector<finding::Violation>& violations, size_t baselined,
                  enumerate::GateModeKind mode);

/// The report text that `write_report` writes.
std::string format_report(const std::vector<finding::Violation>& violations, size_t baselined, enumerate::GateModeKind mode);

/// The report text with colour codes (`colour`) or none at all, the text otherwise the same.
std::string format_report(const std::vector<finding::Violation>& violations, size_t baselined, enumerate::GateModeKind mode,
                          bool colour);

/// Whether reports carry colour: false when NO_COLOR is set and not empty.
bool report_colour();

}  // namespace murkwall::gate
