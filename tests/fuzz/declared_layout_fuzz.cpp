// The project files `init` reads to find the layout (tsconfig.json with comments and trailing
// commas, package.json, pnpm-workspace.yaml): any text reads as something or nothing, and every
// path taken from it stays inside the project.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "init/declared_layout.hpp"

using namespace murkwall::init;

namespace {

void check_relative(const std::string& path) {
  if (!path.empty() && path.front() == '/') std::abort();
  if (path == ".." || path.starts_with("../") || path.find("/../") != std::string::npos || path.ends_with("/..")) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = murkwall::fuzz::as_text(data, size);
  (void)pnpm_workspace_patterns(text);
  if (auto rel = normalise_relative(text)) check_relative(*rel);
  const auto doc = parse_jsonc(text);
  if (!doc) return 0;
  const TsconfigLayout layout = tsconfig_layout(*doc);
  for (const IncludePrefix& inc : layout.includes) check_relative(inc.path);
  if (layout.out_dir) check_relative(*layout.out_dir);
  if (layout.root_dir) check_relative(*layout.root_dir);
  for (const std::string& dir : package_entry_dirs(*doc)) check_relative(dir);
  (void)package_workspace_patterns(*doc);
  return 0;
}
