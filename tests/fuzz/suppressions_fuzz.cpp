// suppressions.json: load it, then run the severity-and-suppression pass with it, which must
// either apply the entries or give its one notice.

#include "fuzz_support.hpp"
#include "gate/suppressions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = murkwall::fuzz::scratch_dir() / "suppressions.json";
  murkwall::fuzz::put_file(path, murkwall::fuzz::as_text(data, size));
  (void)murkwall::gate::load_suppressions(path);

  murkwall::config::ProjectConfig config;
  config.suppressions = path;
  config.gate.staged = {"critical", "high"};
  murkwall::finding::Violation violation;
  violation.rule_id = "no-todo";
  violation.severity = "high";
  violation.file = "src/a.ts";
  violation.line_text = "  // TODO later";
  (void)murkwall::gate::filter_severity_and_suppressions({violation}, config, true);
  return 0;
}
