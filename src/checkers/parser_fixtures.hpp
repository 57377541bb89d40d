#pragma once
// The report parsers as the rule self-test exercises them: recorded tool output in, the parsed
// records out as a compact JSON array with members in ascending key order.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murkwall::checkers {

/// One checker whose parser the self-test proves against stored files.
struct ParserFixture {
  std::string checker;        ///< "tsc", "knip", "jscpd", "depcruise", "type-coverage"
  std::string input_file;     ///< "tsc.txt", ...
  std::string expected_file;  ///< "tsc.expected.json", ...
};

/// The checkers with stored parser fixtures, in the self-test's order.
const std::vector<ParserFixture>& parser_fixtures();

/// Applies the parser of `checker` to `input` and renders its records: tsc {code, file, line,
/// message}, knip {file, line, name, type}, jscpd {firstEnd, firstFile, firstStart, lines,
/// secondEnd, secondFile, secondStart}, depcruise {from, rule, severity}, type-coverage {file, line,
/// name} with paths taken relative to "/repo". The error is the parser's (for the JSON reports, the
/// JSON reader's text) or "unknown checker".
util::Result<std::string> render_parsed_fixture(std::string_view checker, std::string_view input);

/// The canonical form of an expected file: its compact JSON with sorted keys when it is JSON, the
/// text unchanged otherwise.
std::string canonical_expected_text(std::string_view text);

}  // namespace murkwall::checkers
