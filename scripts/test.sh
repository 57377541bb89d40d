#!/usr/bin/env bash
# Builds murkwall and runs every test: unit and end-to-end tests on a plain build, then the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# The benchmark's helper programs are built too, so that they keep compiling with the library.
cmake --build build -j"$(nproc)" --target bench_helpers
scripts/install-test-tools.sh
(cd build && ctest --output-on-failure -j"$(nproc)")

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMURKWALL_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)" --target unit_tests
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$(nproc)" -LE e2e)
