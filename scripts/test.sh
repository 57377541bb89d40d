#!/usr/bin/env bash
# Builds murkwall and runs every test:
#   1. the unit and end-to-end tests on the plain build (build/, warnings are errors);
#   2. the Debian package built exactly as the README says (scripts/package.sh, a Release build in a
#      clean directory, build-package/), which must compile without a warning; the package tests
#      (ctest label "package": cmake --install, the .deb unpacked and installed by dpkg, the npm
#      packages installed by npm) then use that one Release build;
#   3. the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/).
# Prints where the time went at the end, also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

phases=()
started=$(date +%s%N)
report_times() {
  local now total
  now=$(date +%s%N)
  total=$(( (now - started) / 1000000 ))
  echo
  echo "test.sh: where the time went"
  for row in "${phases[@]}"; do
    printf '  %-44s %7.1f s\n' "${row%%|*}" "$(awk "BEGIN { print ${row##*|} / 1000 }")"
  done
  printf '  %-44s %7.1f s\n' "total" "$(awk "BEGIN { print $total / 1000 }")"
}
trap report_times EXIT

# timed NAME COMMAND...: runs the command and records its wall time under NAME.
timed() {
  local name=$1 start status=0
  shift
  start=$(date +%s%N)
  "$@" || status=$?
  phases+=("$name|$(( ($(date +%s%N) - start) / 1000000 ))")
  return "$status"
}

timed "set-up (packages, pinned test tools)" bash -c 'scripts/setup.sh && scripts/install-test-tools.sh'

timed "configure build/" \
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURKWALL_WARNINGS_AS_ERRORS=ON >/dev/null
timed "compile build/ (program and tests)" \
  cmake --build build -j"$jobs" --target murkwall seeptrap unit_tests e2e_tests package_e2e_tests
# The benchmark's helper programs are compiled too (no test runs them), so that they keep
# compiling with the library.
timed "compile build/ (benchmark helpers)" cmake --build build -j"$jobs" --target bench_helpers
timed "ctest build/ (unit, end-to-end)" bash -c "cd build && ctest --output-on-failure -j$jobs -LE package"

# The package as a user builds it: a Release build in a clean directory, without -Werror, so a
# warning there is caught here instead of failing nowhere.
package_log=$(mktemp)
rm -rf build-package
if ! timed "package: Release build + cpack (build-package/)" \
     scripts/package.sh build-package >"$package_log" 2>&1; then
  cat "$package_log" >&2
  exit 1
fi
if grep -n 'warning:' "$package_log" >&2; then
  echo "test.sh: the Release build of the package has compiler warnings (above)" >&2
  exit 1
fi
rm -f "$package_log"
timed "ctest package tests (on build-package/)" bash -c \
  "cd build && MURKWALL_PACKAGE_BUILD_DIR='$PWD/build-package' ctest --output-on-failure -j$jobs -L package"

timed "configure + compile build-sanitize/ (unit)" bash -c "
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMURKWALL_SANITIZE=ON \
    -DMURKWALL_WARNINGS_AS_ERRORS=ON >/dev/null &&
  cmake --build build-sanitize -j$jobs --target unit_tests"
timed "ctest build-sanitize/ (unit, ASan+UBSan)" bash -c "
  cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j$jobs -LE e2e"
