/*
 * Runs the parser of one named checker over recorded tool output and renders the records it
 * returns as a compact JSON array, so the self-test can compare them with a stored expected file.
 * The expected file is brought to the same compact form by canonical_expected_text first.
 * parser_fixtures lists which input file and expected file belong to each checker.
 */
#include "checkers/parser_fixtures.hpp"

#include <nlohmann/json.hpp>

#include "checkers/depcruise.hpp"
#include "checkers/jscpd.hpp"
#include "checkers/knip.hpp"
#include "checkers/toolkit.hpp"
#include "checkers/tsc.hpp"
#include "checkers/type_coverage.hpp"

namespace murkwall::checkers {

using nlohmann::json;

namespace {
// No indentation; invalid UTF-8 is replaced rather than thrown, so a stray byte in a fixture still
// renders.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

const std::vector<ParserFixture>& parser_fixtures() {
  static const std::vector<ParserFixture> fixtures = {
      {"tsc", "tsc.txt", "tsc.expected.json"},
      {"knip", "knip.json", "knip.expected.json"},
      {"jscpd", "jscpd.json", "jscpd.expected.json"},
      {"depcruise", "depcruise.json", "depcruise.expected.json"},
      {"type-coverage", "type-coverage.txt", "type-coverage.expected.json"},
  };
  return fixtures;
}

util::Result<std::string> render_parsed_fixture(std::string_view checker, std::string_view input) {
  json out = json::array();
  if (checker == "tsc") {
    for (const auto& d : parse_tsc_output(input)) {
      out.push_back({{"code", d.code}, {"file", d.file}, {"line", d.line}, {"message", d.message}});
    }
  } else if (checker == "type-coverage") {
    // Fixture paths are written under "/repo", which this root strips to repository-relative
    // names.
    for (const auto& e : parse_type_coverage_output(input, std::string("/repo"))) {
      out.push_back({{"file", e.file}, {"line", e.line}, {"name", e.name}});
    }
  } else if (checker == "jscpd") {
    // A malformed report ends the call with the parser's error, not an empty array.
    MURKWALL_TRY_ASSIGN(auto duplicates, parse_jscpd_report(input));
    for (const auto& d : duplicates) {
      out.push_back({{"firstEnd", d.first_end},
                     {"firstFile", d.first_file},
                     {"firstStart", d.first_start},
                     {"lines", d.lines},
                     {"secondEnd", d.second_end},
                     {"secondFile", d.second_file},
                     {"secondStart", d.second_start}});
    }
  } else if (checker == "knip" || checker == "depcruise") {
    // The knip and depcruise parsers take parsed JSON, so the text is read here; jscpd reads its
    // own text.
    MURKWALL_TRY_ASSIGN(auto report, util::parse_tool_json(input));
    if (checker == "knip") {
      MURKWALL_TRY_ASSIGN(auto issues, parse_knip_report(report));
      for (const auto& i : issues) {
        out.push_back({{"file", i.file}, {"line", i.line}, {"name", i.name}, {"type", i.type}});
      }
    } else {
      for (const auto& v : parse_depcruise_report(report)) {
        out.push_back({{"from", v.from}, {"rule", v.rule}, {"severity", v.severity}});
      }
    }
  } else {
    return util::make_error("unknown checker");
  }
  // nlohmann objects keep keys sorted by default, so the member order in the literals above does
  // not affect the text.
  return compact(out);
}

std::string canonical_expected_text(std::string_view text) {
  auto value = util::parse_tool_json(text);
  // Text that is not JSON is kept unchanged, so it can only match the rendered output byte for
  // byte.
  return value ? compact(*value) : std::string(text);
}

}  // namespace murkwall::checkers
