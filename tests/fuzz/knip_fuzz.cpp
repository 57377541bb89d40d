// knip's JSON reporter output.
#include <nlohmann/json.hpp>

#include "checkers/knip.hpp"
#include "checkers/toolkit.hpp"
#include "fuzz_repo.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input that is not JSON stops here. JSON that parse_knip_report rejects is skipped too, so
  // knip_findings only sees issues that parsed.
  auto report = murkwall::util::parse_tool_json(murkwall::fuzz::as_text(data, size));
  if (!report) return 0;
  const auto issues = murkwall::checkers::parse_knip_report(*report);
  if (issues) (void)murkwall::checkers::knip_findings(*issues, murkwall::fuzz::small_repo());
  return 0;
}
