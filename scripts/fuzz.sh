#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang, AddressSanitizer and UBSan, and
# runs each one for a bounded time from its seed corpus (tests/fuzz/seeds/<name>) plus the corpus
# it grew on earlier runs. Fuzzing is not part of CI: it runs here, by hand, and a finding becomes
# a regression test before it is fixed.
#
# Usage: scripts/fuzz.sh [--time SECONDS] [--jobs N] [target ...]
#   --time SECONDS  wall time per target (default 600)
#   --jobs N        targets fuzzed at once (default 2)
#   target          names such as "config" or "tsc" (default: every target)
# Environment: MURKWALL_FUZZ_DIR (default /tmp/murkwall-fuzz) holds the grown corpora, the crash
# artifacts and one log per target; the only thing written in the source tree is build-fuzz/.
# Exit status: 0 when no target found anything, 1 otherwise (the artifacts are listed).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${MURKWALL_FUZZ_DIR:-/tmp/murkwall-fuzz}
BUILD="$ROOT/build-fuzz"
TIME=600
JOBS=2
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) TIME=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

log() { echo "fuzz: $*" >&2; }

# clang and its runtime (libFuzzer, the sanitizers) come from Debian's packages.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  log "installing clang and libclang-rt-dev"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi
"$ROOT/scripts/setup.sh"

if [ ${#targets[@]} -eq 0 ]; then
  for source in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi

log "building ${#targets[@]} targets in $BUILD"
mkdir -p "$WORK"
build_targets=()
for name in "${targets[@]}"; do build_targets+=(--target "fuzz_$name"); done
if ! { CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DMURKWALL_TESTS=OFF -DMURKWALL_FUZZ=ON &&
       cmake --build "$BUILD" -j2 "${build_targets[@]}"; } >"$WORK/build.log" 2>&1; then
  tail -30 "$WORK/build.log" >&2
  log "build failed (log: $WORK/build.log)"
  exit 1
fi

run_one() {
  local name=$1
  local corpus="$WORK/corpus/$name" artifacts="$WORK/artifacts/$name/" seeds="$ROOT/tests/fuzz/seeds/$name"
  # Targets that read JSON share one dictionary; the others have their own or none.
  local dict="$ROOT/tests/fuzz/dicts/$name.dict"
  case "$name" in
    rule_pack|suppressions|baseline|health|stats|agent_settings|knip|jscpd|depcruise)
      dict="$ROOT/tests/fuzz/dicts/json.dict" ;;
  esac
  mkdir -p "$corpus" "$artifacts"
  local args=(-max_total_time="$TIME" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$artifacts")
  [ -f "$dict" ] && args+=(-dict="$dict")
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # The process's stderr holds libFuzzer's progress; keep it whole for the summary below.
  "$BUILD/fuzz/fuzz_$name" "${args[@]}" "${dirs[@]}" >"$WORK/$name.log" 2>&1 || true
}
export -f run_one
export WORK BUILD ROOT TIME

log "fuzzing each target for ${TIME}s, $JOBS at a time (logs in $WORK)"
printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one {}'

# One line per target: executions, coverage, corpus size, findings.
status=0
printf '%-16s %12s %8s %8s %s\n' target execs cov corpus findings
for name in "${targets[@]}"; do
  logf="$WORK/$name.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logf" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$logf" | tail -1 | grep -o '[0-9]*' || echo "?")
  corpus=$(find "$WORK/corpus/$name" -type f | wc -l)
  found=$(find "$WORK/artifacts/$name" -type f | wc -l)
  printf '%-16s %12s %8s %8s %s\n' "$name" "$execs" "$cov" "$corpus" "$found"
  if [ "$found" -gt 0 ]; then
    status=1
    find "$WORK/artifacts/$name" -type f | sed 's/^/  /'
  fi
done
exit $status
