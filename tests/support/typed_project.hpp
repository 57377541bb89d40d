#pragma once
// What the end-to-end tests of the type checker share: the pinned tools, a strict tsconfig, and a
// module it accepts and one it rejects. For the e2e target only (it names MURKWALL_SOURCE_DIR).
#include <filesystem>
#include <string>

namespace murkwall::testing {

/// The pinned tools' executables (tests/e2e/tools, installed by scripts/install-test-tools.sh).
inline const std::filesystem::path kToolBin =
    std::filesystem::path(MURKWALL_SOURCE_DIR) / "tests/e2e/tools/node_modules/.bin";
/// A strict tsconfig over "src"; a module it accepts, and one it rejects (TS2322).
inline const std::string kStrictTsconfig =
    R"({"compilerOptions": {"strict": true, "noEmit": true, "skipLibCheck": true, "types": [], "module": "ESNext",
        "moduleResolution": "Bundler", "target": "ES2022"}, "include": ["src"]})";
inline const std::string kTypedModule = "export const n: number = 1;\n";
inline const std::string kMistypedModule = "export const n: number = \"one\";\n";

}  // namespace murkwall::testing
