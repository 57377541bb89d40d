// Glob translation: the glob on the first line, paths on the following lines.
#include "fuzz_support.hpp"
#include "regex_engine/glob.hpp"
#include "regex_engine/pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 4096 bytes are skipped.
  if (size > 4096) return 0;
  const auto [glob, paths] = murkwall::fuzz::split_first_line(murkwall::fuzz::as_text(data, size));
  (void)murkwall::regex_engine::glob_to_regex(glob);
  // The single glob list is passed as both list arguments of globs_admit_path.
  const std::vector<std::string> globs{std::string(glob)};
  std::string_view rest = paths;
  while (true) {
    const auto [path, tail] = murkwall::fuzz::split_first_line(rest);
    (void)murkwall::regex_engine::glob_matches_any(path, globs);
    (void)murkwall::regex_engine::globs_admit_path(path, globs, globs);
    // Text with a trailing newline ends here without a final empty path; empty input tests one
    // empty path.
    if (tail.empty()) break;
    rest = tail;
  }
  return 0;
}
