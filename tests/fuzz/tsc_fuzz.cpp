// tsc's pretty=false output: diagnostics and general errors from any text, and findings from the
// diagnostics against a small repository (line texts are read from it).
#include "checkers/tsc.hpp"
#include "fuzz_support.hpp"
#include "fuzz_repo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = murkwall::fuzz::as_text(data, size);
  const auto diagnostics = murkwall::checkers::parse_tsc_output(text);
  (void)murkwall::checkers::parse_tsc_general_errors(text);
  (void)murkwall::checkers::tsc_findings(diagnostics, murkwall::fuzz::small_repo());
  return 0;
}
