// dependency-cruiser's JSON output.
#include <nlohmann/json.hpp>

#include "checkers/depcruise.hpp"
#include "checkers/toolkit.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input that the tool JSON parser rejects ends here; the rest go through the report parser and
  // then the findings.
  auto report = murkwall::util::parse_tool_json(murkwall::fuzz::as_text(data, size));
  if (!report) return 0;
  (void)murkwall::checkers::depcruise_findings(murkwall::checkers::parse_depcruise_report(*report));
  return 0;
}
