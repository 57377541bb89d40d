// The TOML configuration with pack resolution: any text must end in a configuration or an error
// message, never a crash. The configuration directory holds one valid project pack so that the
// `rules` key reaches the project-pack path.
#include "config/toml_reader.hpp"
#include "fuzz_support.hpp"
#include "rules/packs.hpp"

namespace {

const std::filesystem::path& config_dir() {
  static const std::filesystem::path dir = [] {
    const auto d = murkwall::fuzz::scratch_dir() / "config";
    murkwall::fuzz::put_file(d / "packs" / "custom.json",
                             R"({"custom":[{"id":"no-todo","title":"TODO left","severity":"high",)"
                             R"("pattern":"\\bTODO\\b","resolution":"Finish it.","flags":"i"}]})");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = murkwall::fuzz::as_text(data, size);
  auto raw = murkwall::config::parse_raw_config(text, "fuzz.toml");
  if (!raw) return 0;
  (void)murkwall::rules::resolve_packs(*raw, config_dir(), MURKWALL_SOURCE_DIR "/engine");
  return 0;
}
