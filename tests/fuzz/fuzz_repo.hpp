#pragma once
// A small repository for the checker parsers' findings, which read the reported lines from disk.
#include "fuzz_support.hpp"

namespace murkwall::fuzz {

inline const std::filesystem::path& small_repo() {
  static const std::filesystem::path root = [] {
    const auto dir = scratch_dir() / "repo";
    put_file(dir / "src" / "a.ts", "export const a = 1;\nexport function f(x: any) {\n  return x;\n}\n");
    put_file(dir / "src" / "b.ts", "import { a } from './a';\r\nconsole.log(a);\r\n");
    put_file(dir / "src" / "bin.ts", std::string_view("\x00\xff\xfe line\n\x80", 9));
    return dir;
  }();
  return root;
}

}  // namespace murkwall::fuzz
