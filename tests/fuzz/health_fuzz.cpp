// The checker health file: whatever parses must render to a file that parses back to the same
// rendering, and taking run records must keep it renderable.
#include <cstdlib>

#include "checkers/health.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto health = murkwall::checkers::parse_health_file(murkwall::fuzz::as_text(data, size));
  if (!health) return 0;
  const std::string rendered = murkwall::checkers::render_health_file(*health);
  auto again = murkwall::checkers::parse_health_file(rendered);
  if (!again || murkwall::checkers::render_health_file(*again) != rendered) std::abort();

  const std::vector<murkwall::checkers::CheckerRunRecord> records{
      {"tsc", 1.5, std::nullopt, false},
      {"knip", std::nullopt, "knip failed: spawn failed", true},
  };
  (void)murkwall::checkers::apply_health_records(*health, records, "2026-01-01T00:00:00Z");
  (void)murkwall::checkers::render_health_file(*health);
  return 0;
}
