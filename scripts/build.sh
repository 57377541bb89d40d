#!/usr/bin/env bash
# Configures and builds murkwall into build/ (a complete engine root: build/murkwall works as installed).
# Arguments, if any, are the build targets (default: everything, tests included). Warnings are errors
# here, as in scripts/test.sh and CI; a build without this script (a package, a user's cmake) keeps
# them warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURKWALL_WARNINGS_AS_ERRORS=ON >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
