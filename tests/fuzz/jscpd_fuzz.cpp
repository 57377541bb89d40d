// jscpd's JSON report, in the three gate modes' shapes of changed files.
#include "checkers/jscpd.hpp"
#include "fuzz_repo.hpp"
#include "fuzz_support.hpp"

// Results are discarded, so a run fails only on a crash, abort or sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto duplicates = murkwall::checkers::parse_jscpd_report(murkwall::fuzz::as_text(data, size));
  // Text that does not parse as a jscpd report ends the run here.
  if (!duplicates) return 0;
  using Changed = std::optional<std::vector<std::string>>;
  // The same duplicates go through three change lists in turn: no list at all, an empty list, and
  // two named files.
  for (const Changed& changed : {Changed(), Changed(std::vector<std::string>{}),
                                 Changed(std::vector<std::string>{"src/a.ts", "src/b.ts"})}) {
    (void)murkwall::checkers::jscpd_findings(*duplicates, changed, murkwall::fuzz::small_repo());
  }
  return 0;
}
