#pragma once
// Text helpers shared by the end-to-end tests.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/fs.hpp"

namespace murkwall::testing {

/// The whole file, or "" when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  return text ? *text : std::string();
}

/// A report without its colour sequences.
inline std::string strip_ansi(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace murkwall::testing
