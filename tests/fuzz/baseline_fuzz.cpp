// baseline.json: whatever loads must survive a write and a reload unchanged; rename output from
// git is parsed from the same bytes.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "ratchet/baseline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = murkwall::fuzz::as_text(data, size);
  (void)murkwall::ratchet::parse_renames(text);

  const auto path = murkwall::fuzz::scratch_dir() / "baseline.json";
  murkwall::fuzz::put_file(path, text);
  auto loaded = murkwall::ratchet::load_baseline(path);
  if (!loaded) return 0;

  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  const auto copy = murkwall::fuzz::scratch_dir() / "baseline-copy.json";
  if (!murkwall::ratchet::write_baseline(copy, loaded->entries, when)) std::abort();
  auto reloaded = murkwall::ratchet::load_baseline(copy);
  if (!reloaded || reloaded->entries != loaded->entries) std::abort();  // a write lost or changed an entry
  return 0;
}
