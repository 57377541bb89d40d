// type-coverage's --detail output, with and without a project root prefix.
#include "checkers/type_coverage.hpp"
#include "fuzz_repo.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = murkwall::fuzz::as_text(data, size);
  // Each input is parsed twice, once with no root and once with "src" as the root, and both entry
  // sets are turned into findings against the same small repository.
  for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>("src")}) {
    const auto entries = murkwall::checkers::parse_type_coverage_output(text, root);
    (void)murkwall::checkers::type_coverage_findings(entries, murkwall::fuzz::small_repo());
  }
  return 0;
}
