#!/usr/bin/env bash
# Configures and builds murkwall into build/ (a complete engine root: build/murkwall works as installed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
