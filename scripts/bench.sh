#!/usr/bin/env bash
# Benchmarks of the commit gate: every headline figure in one run, in one final table.
#   scan    a full scan with every built-in rule pack (all baseline packs, both stack packs, every UX
#           sub-module) over ~70 MB of real TypeScript and JavaScript from pinned npm packages, as
#           `murkwall baseline` and as the scan stage alone, against ripgrep in PCRE2 mode with the
#           same patterns over the same files;
#   file    a `--file` run on one typical file of that corpus, against `git rev-parse --show-toplevel`;
#   commit  the commit tier: a staged gate run of the bundled sample project with all seven checkers
#           (tsc, type-coverage, knip, jscpd, depcruise, seeptrap, diff-shape) run by the pinned tools
#           of tests/e2e/tools, cold (no cache directory, no tsc build info) and warm (after a run);
#   tools   in the same project: each checker alone (warm; tsc cold too), and the gate without checkers;
#   audit   the audit over a generated history of 5,000 commits and 5,000 files.
# Commands of a section run interleaved, one of each per round, so that a busy machine disturbs them
# alike. The table gives the median and best wall time, the median CPU time (user + system, children
# included), the peak resident memory (the largest of the command and its children), the exit
# statuses seen and, where a command has a peer, the ratio of the medians.
#
# Usage: scripts/bench.sh [--only LIST] [--runs N] [--verify] [--per-pattern]
#                         [--commits N] [--files N] [--days N]
#   --only LIST     comma-separated sections to run (default scan,file,commit,tools,audit)
#   --runs N        rounds per section (default 5; the --file comparison runs 4 times as many)
#   --verify        scan: also prove the scan's result equal to matching each rule on each line alone
#   --per-pattern   scan: also time ripgrep once per pattern (one process per rule, summed; one round)
#   --commits N     audit: commits after the initial one (default 5000)
#   --files N       audit: source files in the initial commit (default 5000)
#   --days N        audit: the audit window (default 90)
# Environment: MURKWALL_BENCH_DIR (default /tmp/murkwall-bench) holds everything generated: npm
# packages and the corpus, the sample project's copy, the history, helper programs, the last output of
# every timed command (logs/). The only thing written inside the source tree is the optimised build
# directory build-bench/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
HELPERS="$ROOT/scripts/bench"
BENCH_DIR=${MURKWALL_BENCH_DIR:-/tmp/murkwall-bench}
BUILD="$ROOT/build-bench"
LOGS="$BENCH_DIR/logs"
SECTIONS=(scan file commit tools audit)
ONLY=$(IFS=,; echo "${SECTIONS[*]}")
RUNS=5
VERIFY=0
PER_PATTERN=0
AUDIT_COMMITS=5000
AUDIT_FILES=5000
AUDIT_DAYS=90

log() { echo "bench: $*" >&2; }
die() { echo "bench: $*" >&2; exit 1; }
usage_error() { echo "bench: $*" >&2; exit 2; }
whole_number() { [[ $2 =~ ^[1-9][0-9]*$ ]] || usage_error "$1 wants a positive whole number, not '$2'"; }

while [ $# -gt 0 ]; do
  case "$1" in
    --only | --runs | --commits | --files | --days) [ $# -ge 2 ] || usage_error "$1 wants a value" ;;&
    --only) ONLY=$2; shift 2 ;;
    --runs) whole_number "$1" "$2"; RUNS=$2; shift 2 ;;
    --commits) whole_number "$1" "$2"; AUDIT_COMMITS=$2; shift 2 ;;
    --files) whole_number "$1" "$2"; AUDIT_FILES=$2; shift 2 ;;
    --days) whole_number "$1" "$2"; AUDIT_DAYS=$2; shift 2 ;;
    --verify) VERIFY=1; shift ;;
    --per-pattern) PER_PATTERN=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | cut -c3-; exit 0 ;;
    *) usage_error "unknown argument $1" ;;
  esac
done
declare -A WANT=()
IFS=, read -ra picked <<<"$ONLY"
for s in "${picked[@]}"; do
  case " ${SECTIONS[*]} " in
    *" $s "*) WANT[$s]=1 ;;
    *) usage_error "unknown section '$s' (sections: $(IFS=,; echo "${SECTIONS[*]}"))" ;;
  esac
done
[ ${#WANT[@]} -gt 0 ] || usage_error "--only names no section"
wants() { [ -n "${WANT[$1]:-}" ]; }
if [ "$VERIFY$PER_PATTERN" != 00 ] && ! wants scan; then log "--verify and --per-pattern belong to the scan section: ignored"; fi

# --- tools ----------------------------------------------------------------------------------
need_apt=()
if wants scan; then command -v rg >/dev/null || need_apt+=(ripgrep); fi
if wants scan || wants file || wants commit || wants tools; then command -v npm >/dev/null || need_apt+=(npm); fi
if wants audit; then command -v python3 >/dev/null || need_apt+=(python3); fi
if [ ${#need_apt[@]} -gt 0 ]; then
  log "installing ${need_apt[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need_apt[@]}" >/dev/null
fi

# --- build ----------------------------------------------------------------------------------
mkdir -p "$BENCH_DIR/bin" "$LOGS"
log "building murkwall (RelWithDebInfo, as scripts/build.sh does) in $BUILD"
if ! { cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURKWALL_TESTS=OFF &&
       cmake --build "$BUILD" -j2 --target murkwall; } >"$BENCH_DIR/build.log" 2>&1; then
  tail -20 "$BENCH_DIR/build.log" >&2
  die "build failed (log: $BENCH_DIR/build.log)"
fi
MURKWALL="$BUILD/murkwall"

# build_helper NAME SOURCE [core]: $BENCH_DIR/bin/NAME from one source file of scripts/bench, linked
# with the core library when asked; rebuilt only when older than what it is made of.
build_helper() {
  local name=$1 src="$HELPERS/$2" core=${3:-} exe="$BENCH_DIR/bin/$1"
  if [ -x "$exe" ] && [ "$exe" -nt "$src" ] && { [ -z "$core" ] || [ "$exe" -nt "$BUILD/libmurkwall_core.a" ]; }; then
    return 0
  fi
  log "building $name"
  if [ -z "$core" ]; then
    g++ -std=c++20 -O2 -Wall -Wextra -Werror "$src" -o "$exe"
  else
    # shellcheck disable=SC2046
    g++ -std=c++20 -O2 -DNDEBUG -DPCRE2_CODE_UNIT_WIDTH=8 -DFMT_SHARED -I"$ROOT/src" "$src" \
      "$BUILD/libmurkwall_core.a" $(pkg-config --libs libpcre2-8 tomlplusplus fmt libcrypto) -lpthread -o "$exe"
  fi
}
build_helper bench-timer timer.cpp
TIMER="$BENCH_DIR/bin/bench-timer"

# --- measurement ----------------------------------------------------------------------------
# A group holds the commands that are compared with each other. bench_add queues one:
#   bench_add KEY SECTION LABEL PEER DIR PREPARE AFTER -- COMMAND...
# KEY names the command (in ratios and in logs/KEY.out, logs/KEY.err, which keep its last run's
# output); PEER is the KEY whose median its median is divided by ("" for none); DIR is its working
# directory; PREPARE and AFTER are shell text run untimed before and after each run ("" for none).
# bench_group ROUNDS runs every queued command once per round, in the order queued, and adds one
# table row per command.
G_KEYS=()
declare -A G_SECTION=() G_LABEL=() G_PEER=() G_DIR=() G_PREP=() G_AFTER=() G_ARGV=() MEDIAN=()
ROWS=()
bench_add() {
  local key=$1
  G_KEYS+=("$key")
  G_SECTION[$key]=$2 G_LABEL[$key]=$3 G_PEER[$key]=$4 G_DIR[$key]=$5 G_PREP[$key]=$6 G_AFTER[$key]=$7
  [ "$8" = -- ] || die "bench_add $key: no -- before the command"
  shift 8
  G_ARGV[$key]=$(printf '%q ' "$@")
}

# median NUMBER...: the middle one, or the mean of the two middle ones.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ a[NR] = $1 } END { m = int((NR + 1) / 2); if (NR % 2) print a[m]; else printf "%.6f\n", (a[m] + a[m + 1]) / 2 }'
}

bench_group() {
  local rounds=$1 round key wall rss user sys status
  local -a argv
  local -A walls=() cpus=() peak=() exits=()
  log "timing $rounds round(s) of: $(printf '%s, ' "${G_KEYS[@]}" | sed 's/, $//')"
  for round in $(seq "$rounds"); do
    [ "$rounds" -gt 1 ] && log "  round $round/$rounds"
    for key in "${G_KEYS[@]}"; do
      eval "${G_PREP[$key]:-:}"
      eval "argv=(${G_ARGV[$key]})"
      if ! read -r wall rss user sys status < <("$TIMER" -C "${G_DIR[$key]}" -o "$LOGS/$key.out" -e "$LOGS/$key.err" \
                                                  -- "${argv[@]}"); then
        die "could not time $key (${argv[0]})"
      fi
      walls[$key]+=" $wall"
      cpus[$key]+=" $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')"
      [ "$rss" -gt "${peak[$key]:-0}" ] && peak[$key]=$rss
      exits[$key]+=" $status"
      eval "${G_AFTER[$key]:-:}"
    done
  done
  # The lists are numbers separated by spaces: split on purpose.
  # shellcheck disable=SC2086
  for key in "${G_KEYS[@]}"; do
    local med best cpu codes
    med=$(median ${walls[$key]})
    best=$(printf '%s\n' ${walls[$key]} | sort -g | head -1)
    cpu=$(median ${cpus[$key]})
    codes=$(printf '%s\n' ${exits[$key]} | sort -n -u | paste -sd, -)
    MEDIAN[$key]=$med
    ROWS+=("${G_SECTION[$key]}|$key|${G_LABEL[$key]}|$med|$best|$cpu|${peak[$key]}|$codes|${G_PEER[$key]}|$rounds")
  done
  G_KEYS=()
}

# Lines printed above the table, by section.
declare -A NOTES=()
note() { NOTES[$1]+="$2"$'\n'; }

# --- scan and file: the npm corpus ----------------------------------------------------------
# npm packages of real TS/JS, pinned so that every run scans the same bytes.
PACKAGES=(typescript@5.9.3 three@0.170.0 rxjs@7.8.1 lodash@4.17.21 @angular/core@18.2.0 @mui/material@5.16.7)
EXTS=(ts tsx js jsx mjs)
MIN_BYTES=$((50 * 1000 * 1000))
CORPUS="$BENCH_DIR/repo"
CORPUS_CONFIG="$CORPUS/.murkwall/config.toml"
EMPTY_ENGINE="$BENCH_DIR/empty-engine"

prepare_corpus() {
  local npm_dir="$BENCH_DIR/npm"
  if [ ! -f "$CORPUS/.complete" ] || [ "$(cat "$CORPUS/.complete")" != "${PACKAGES[*]}" ]; then
    if [ ! -f "$npm_dir/.complete" ] || [ "$(cat "$npm_dir/.complete")" != "${PACKAGES[*]}" ]; then
      log "fetching ${PACKAGES[*]}"
      rm -rf "$npm_dir"
      mkdir -p "$npm_dir"
      echo '{"name":"murkwall-bench-corpus","private":true}' >"$npm_dir/package.json"
      (cd "$npm_dir" && npm install --no-audit --no-fund --ignore-scripts --loglevel=error "${PACKAGES[@]}" >/dev/null)
      echo "${PACKAGES[*]}" >"$npm_dir/.complete"
    fi
    log "laying out the corpus in $CORPUS"
    rm -rf "$CORPUS"
    mkdir -p "$CORPUS/src" "$CORPUS/.murkwall"
    local name_args=() e spec pkg
    for e in "${EXTS[@]}"; do name_args+=(-o -name "*.$e"); done
    for spec in "${PACKAGES[@]}"; do
      pkg=${spec%@*}
      (cd "$npm_dir/node_modules" && find "$pkg" -type f \( "${name_args[@]:1}" \) -not -path '*/node_modules/*' -print0 |
        tar --null -T - -cf -) | tar -xf - -C "$CORPUS/src"
    done
    git -C "$CORPUS" init -q
    echo "${PACKAGES[*]}" >"$CORPUS/.complete"
  fi
  cat >"$CORPUS_CONFIG" <<'EOF'
roots = ["src"]
exts = [".ts", ".tsx", ".js", ".jsx", ".mjs"]
skipDirs = ["node_modules"]
baseline = ["as-any", "env-safety", "eval-ban", "kv-ban", "live-secrets", "markers", "no-narration-comments",
            "no-stubs", "pii-logs", "raw-hex", "sql-safety", "test-integrity", "ts-suppress", "weak-hash"]
stack = ["cloudflare", "debug"]

[ux]
a11y = true
advisory = true
cls = true
feedback = true
taste = true
EOF
  mkdir -p "$EMPTY_ENGINE"
  CORPUS_FILES=$(find "$CORPUS/src" -type f | wc -l)
  CORPUS_BYTES=$(find "$CORPUS/src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  [ "$CORPUS_BYTES" -ge "$MIN_BYTES" ] || die "corpus is only $CORPUS_BYTES bytes (want $MIN_BYTES)"
  # Warm the page cache so that every contender reads from memory.
  find "$CORPUS/src" -type f -print0 | xargs -0 cat >/dev/null
}

section_scan() {
  build_helper bench-scan scan-driver.cpp core
  local driver="$BENCH_DIR/bin/bench-scan" patterns="$BENCH_DIR/rg-patterns.txt" rules
  # No AST rules or fixtures from an engine root: the regex scan is what is compared.
  local -x MURKWALL_ENGINE_ROOT="$EMPTY_ENGINE"
  "$driver" "$CORPUS_CONFIG" patterns >"$patterns"
  rules=$(wc -l <"$patterns")
  note scan "corpus: $CORPUS_FILES files, $CORPUS_BYTES bytes of TS/JS from ${PACKAGES[*]}; $rules regex rules"
  # shellcheck disable=SC2016  # expanded when run
  bench_add baseline scan "murkwall baseline (full scan, $rules rules)" rg "$CORPUS" \
    'rm -f "$CORPUS/.murkwall/baseline.json"' '' -- "$MURKWALL" baseline --config "$CORPUS_CONFIG"
  bench_add scan-stage scan "scan stage alone (file set + regex rules, driver)" rg "$CORPUS" '' '' -- \
    "$driver" "$CORPUS_CONFIG" scan
  bench_add rg scan "rg -P, all patterns in one run" "" "$CORPUS" '' '' -- \
    rg -P -uuu --no-messages -c -f "$patterns" src
  bench_group "$RUNS"
  note scan "scan driver: $(grep '^bench-scan:' "$LOGS/scan-stage.err" | sed 's/^bench-scan: //')"
  if [ "$PER_PATTERN" = 1 ]; then
    # shellcheck disable=SC2016  # the inner shell expands them
    bench_add rg-per-pattern scan "rg -P, one run per pattern (summed)" "" "$CORPUS" '' '' -- bash -c \
      'while IFS= read -r p; do rg -P -uuu --no-messages -c -e "$p" src >/dev/null || true; done <"$0"' "$patterns"
    bench_group 1
  fi
  if [ "$VERIFY" = 1 ]; then
    log "verifying the scan against plain per-line matching (slow)"
    note scan "verify: $( (cd "$CORPUS" && "$driver" "$CORPUS_CONFIG" verify 2>/dev/null) || true)"
  fi
}

section_file() {
  local -x MURKWALL_ENGINE_ROOT="$EMPTY_ENGINE"
  # A hand-written TypeScript source of a few kilobytes, as an agent's edit hook would pass.
  local typical
  typical=$(cd "$CORPUS" && find src -type f -name '*.ts' -not -name '*.d.ts' -size +4k -size -40k | sort |
    awk 'NR <= 40 { pick = $0 } END { print pick }')
  note file "typical file: $typical ($(wc -c <"$CORPUS/$typical") bytes) in the corpus repository"
  bench_add file file "murkwall --file (one typical file)" git "$CORPUS" '' '' -- \
    "$MURKWALL" --file "$typical" --config "$CORPUS_CONFIG"
  bench_add git file "git rev-parse --show-toplevel" "" "$CORPUS" '' '' -- git rev-parse --show-toplevel
  bench_group $((RUNS * 4))
}

# --- commit and tools: the sample project with the pinned checkers ---------------------------
SAMPLE="$BENCH_DIR/sample-project"
CHECKERS=(tsc knip jscpd depcruise seeptrap type-coverage diff-shape)
DURATIONS="$BENCH_DIR/checker-durations.txt"

# The pinned tools: the end-to-end tests' copy when scripts/install-test-tools.sh has installed the
# current lock file, else a copy of our own (nothing is installed inside the source tree).
locate_test_tools() {
  local pinned="$ROOT/tests/e2e/tools" own="$BENCH_DIR/tools" want have
  want=$(sha256sum "$pinned/package-lock.json" | cut -d' ' -f1)
  have=$(cat "$pinned/node_modules/.murkwall-lock.sha256" 2>/dev/null || true)
  if [ -x "$pinned/node_modules/.bin/tsc" ] && [ "$want" = "$have" ]; then
    TOOLS_BIN="$pinned/node_modules/.bin"
    return
  fi
  have=$(cat "$own/node_modules/.murkwall-lock.sha256" 2>/dev/null || true)
  if [ ! -x "$own/node_modules/.bin/tsc" ] || [ "$want" != "$have" ]; then
    log "installing the pinned checkers (npm ci) in $own"
    rm -rf "$own"
    mkdir -p "$own"
    cp "$pinned/package.json" "$pinned/package-lock.json" "$own/"
    (cd "$own" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" >"$own/node_modules/.murkwall-lock.sha256"
  fi
  TOOLS_BIN="$own/node_modules/.bin"
}

# A fresh copy of examples/sample-project as a git repository with one staged change (a new file
# that uses the existing one), set up as a TypeScript project expects its tools: node_modules/.bin
# links to the pinned tools, the end-to-end fixture's tsconfig.json and dependency-cruiser rules, a
# knip configuration with the new file as entry. Configurations, all the sample's own plus checkers:
# config.toml (all seven), config-none.toml (none), config-<checker>.toml (that one alone).
prepare_sample() {
  [ -z "${SAMPLE_READY:-}" ] || return 0
  locate_test_tools
  local fixture="$ROOT/tests/e2e/fixtures/ts-project" tool name
  rm -rf "$SAMPLE"
  mkdir -p "$SAMPLE" "$BENCH_DIR/home"
  cp -r "$ROOT/examples/sample-project/." "$SAMPLE"
  mkdir -p "$SAMPLE/node_modules/.bin"
  for tool in tsc type-coverage knip jscpd depcruise ast-grep; do
    # Linked to the real file, so that each tool finds its own modules beside it.
    ln -s "$(readlink -f "$TOOLS_BIN/$tool")" "$SAMPLE/node_modules/.bin/$tool"
  done
  cp "$fixture/tsconfig.json" "$SAMPLE/tsconfig.json"
  cp "$fixture/.murkwall/depcruise.cjs" "$SAMPLE/.murkwall/depcruise.cjs"
  echo '{"entry": ["src/main.ts"], "project": ["src/**/*.ts"]}' >"$SAMPLE/knip.json"
  printf 'node_modules/\n.murkwall/cache/\n' >"$SAMPLE/.gitignore"
  local own="$ROOT/examples/sample-project/.murkwall/config.toml"
  cp "$own" "$SAMPLE/.murkwall/config-none.toml"
  cp "$own" "$SAMPLE/.murkwall/config.toml"
  for name in "${CHECKERS[@]}"; do
    local section="[checkers.$name]"
    case "$name" in
      jscpd) section+=$'\nminTokens = 50' ;;
      diff-shape) section+=$'\nmaxDirs = 5' ;;
    esac
    printf '\n%s\n' "$section" >>"$SAMPLE/.murkwall/config.toml"
    { cat "$own"; printf '\n%s\n' "$section"; } >"$SAMPLE/.murkwall/config-$name.toml"
  done
  git -C "$SAMPLE" init -q
  git -C "$SAMPLE" add -A
  git -C "$SAMPLE" -c user.name=bench -c user.email=bench@example.com commit -q -m "sample project"
  # Long enough for jscpd, which skips files of fewer than 5 lines.
  cat >"$SAMPLE/src/main.ts" <<'EOF'
import { greet } from "./greet";

/** The greetings for a list of names, one a line, in the order given. */
export function greetAll(names: readonly string[]): string {
  const lines: string[] = [];
  for (const name of names) {
    lines.push(greet(name.trim()));
  }
  return lines.join("\n");
}

console.log(greetAll(["Ada", "Grace"]));
EOF
  git -C "$SAMPLE" add src/main.ts
  rm -f "$DURATIONS"
  SAMPLE_READY=1
}

# Cold: nothing left by an earlier run, neither the cache directory (health file, tsc build info)
# nor a build info file anywhere else in the project.
sample_cold() {
  rm -rf "$SAMPLE/.murkwall/cache"
  find "$SAMPLE" -path "$SAMPLE/node_modules" -prune -o -name '*.tsbuildinfo' -exec rm -f {} +
}

# record_health KEY [CHECKER]: appends "KEY checker seconds failures error" lines from the health
# file, where each checker's own time in the last run is: for CHECKER alone when named (the file
# still holds the other checkers' entries of earlier runs).
record_health() {
  python3 - "$SAMPLE/.murkwall/cache/checker-health.json" "$@" >>"$DURATIONS" <<'EOF'
import json, sys
path, key, only = sys.argv[1], sys.argv[2], sys.argv[3:]
try:
    checkers = json.load(open(path))["checkers"]
except (OSError, ValueError, KeyError, TypeError):
    checkers = {}
for name, entry in checkers.items():
    if only and name not in only:
        continue
    error = " ".join(str(entry.get("lastError", "")).split())
    print(key, name, entry.get("lastDurationSeconds", "nan"), entry.get("consecutiveFailures", 0), error)
EOF
}

# gate_notices KEY: the gate notices of KEY's last run, without colours.
gate_notices() {
  sed 's/\x1b\[[0-9;]*m//g' "$LOGS/$1.err" | grep 'MURKWALL:' | sed 's/^/  /' || true
}

section_commit() {
  prepare_sample
  local -x MURKWALL_ENGINE_ROOT="$BUILD" HOME="$BENCH_DIR/home"
  local gate=("$MURKWALL" --staged --config "$SAMPLE/.murkwall/config.toml")
  bench_add cold commit "staged gate, 7 checkers, cold" "" "$SAMPLE" sample_cold 'record_health cold' -- "${gate[@]}"
  bench_add warm commit "staged gate, 7 checkers, warm" cold "$SAMPLE" '' 'record_health warm' -- "${gate[@]}"
  bench_group "$RUNS"
  note commit "sample project: $(git -C "$SAMPLE" ls-files src | wc -l) tracked source file(s), staged:\
 $(git -C "$SAMPLE" diff --cached --name-only | paste -sd' ' -); checkerConcurrency 3 (the default)"
  note commit "cold: no cache directory (health file, tsc build info) and no other build info; the tools' files stay in the page cache"
  local key notices
  for key in cold warm; do
    notices=$(gate_notices "$key")
    note commit "gate notices, last $key run: ${notices:+$'\n'}${notices:-none}"
  done
}

section_tools() {
  prepare_sample
  local -x MURKWALL_ENGINE_ROOT="$BUILD" HOME="$BENCH_DIR/home"
  local config="$SAMPLE/.murkwall/config" name
  if ! compgen -G "$SAMPLE/.murkwall/cache/tsc-*.tsbuildinfo" >/dev/null; then
    log "one untimed run to warm the sample project"
    "$MURKWALL" --staged --config "$config.toml" >/dev/null 2>&1 || true
  fi
  bench_add no-checkers tools "staged gate, no checkers (rules, AST, baseline)" "" "$SAMPLE" '' '' -- \
    "$MURKWALL" --staged --config "$config-none.toml"
  bench_add tsc-cold tools "staged gate, tsc alone, cold" "" "$SAMPLE" sample_cold 'record_health tsc-cold tsc' -- \
    "$MURKWALL" --staged --config "$config-tsc.toml"
  for name in "${CHECKERS[@]}"; do
    local label="staged gate, $name alone" peer=""
    [ "$name" = tsc ] && label+=", warm" && peer=tsc-cold
    bench_add "$name" tools "$label" "$peer" "$SAMPLE" '' "record_health $name $name" -- \
      "$MURKWALL" --staged --config "$config-$name.toml"
  done
  bench_group "$RUNS"
}

# The checkers' own times (lastDurationSeconds of the health file), medians by run kind, and the
# failures of the last run of each kind.
checker_time_notes() {
  [ -s "$DURATIONS" ] || return 0
  local text
  text=$(awk -v order="${CHECKERS[*]}" '
    { key = $1; name = $2; n = ++count[key, name]; t[key, name, n] = $3; seen[key] = 1 }
    # A checker that recovered keeps its last error for the record: only a failing one is shown.
    $4 > 0 { err = $5; for (i = 6; i <= NF; i++) err = err " " $i; last_error[key, name] = $4 " failure(s): " err }
    $4 == 0 { delete last_error[key, name] }
    function med(key, name,    n, i, j, v, a) {
      n = count[key, name]
      if (!n) return "-"
      for (i = 1; i <= n; i++) a[i] = t[key, name, i] + 0
      for (i = 2; i <= n; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
      i = int((n + 1) / 2)
      return sprintf("%.2f s", n % 2 ? a[i] : (a[i] + a[i + 1]) / 2)
    }
    END {
      split(order, names, " ")
      printf "  %-14s %16s %16s %12s %12s\n", "checker", "cold, 7 at once", "warm, 7 at once", "alone, warm", "alone, cold"
      for (i = 1; i in names; i++) {
        c = names[i]
        printf "  %-14s %16s %16s %12s %12s\n", c, med("cold", c), med("warm", c), med(c, c), med(c "-cold", c)
      }
      for (k in last_error) { split(k, parts, SUBSEP); printf "  %s, last %s run: %s\n", parts[2], parts[1], last_error[k] }
    }' "$DURATIONS")
  note checkers "each checker's own time inside the gate (health file lastDurationSeconds, median):"$'\n'"$text"
}

# --- audit: a long generated history --------------------------------------------------------
section_audit() {
  build_helper bench-audit audit-driver.cpp core
  local driver="$BENCH_DIR/bin/bench-audit" repo="$BENCH_DIR/audit/repo"
  local stamp="commits=$AUDIT_COMMITS files=$AUDIT_FILES v4" config start
  if [ ! -f "$repo/.complete" ] || [ "$(cat "$repo/.complete")" != "$stamp" ]; then
    log "generating $AUDIT_COMMITS commits over $AUDIT_FILES files in $repo"
    rm -rf "$repo"
    mkdir -p "$repo"
    git -C "$repo" init -q
    git -C "$repo" symbolic-ref HEAD refs/heads/main
    start=$EPOCHREALTIME
    python3 "$HELPERS/gen-history.py" stream "$AUDIT_COMMITS" "$AUDIT_FILES" "$(date +%s)" |
      git -C "$repo" fast-import --quiet
    git -C "$repo" reset -q --hard main
    log "history written in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"
    mkdir -p "$repo/.murkwall/cache"
    python3 "$HELPERS/gen-history.py" gate-data "$repo"
    echo '{"version":1,"checkers":{"tsc":{"consecutiveFailures":3},"knip":{"consecutiveFailures":0}}}' \
      >"$repo/.murkwall/cache/checker-health.json"
    cat >"$repo/.murkwall/config.toml" <<'EOF'
roots = ["src"]
exts = [".ts", ".tsx"]
skipDirs = ["node_modules"]
baseline = ["markers", "no-stubs", "as-any"]
EOF
    echo "$stamp" >"$repo/.complete"
  fi
  config="$repo/.murkwall/config.toml"
  local -x MURKWALL_ENGINE_ROOT="$BUILD"
  note audit "history: $(git -C "$repo" rev-list --count HEAD) commits, $(git -C "$repo" ls-files | wc -l) tracked files; window ${AUDIT_DAYS}d"

  AUDIT_OWN_KB=0
  bench_add audit audit "murkwall audit (text report)" "" "$repo" '' '' -- \
    "$MURKWALL" audit --config "$config" --since-days "$AUDIT_DAYS"
  bench_add audit-json audit "murkwall audit --json" "" "$repo" '' '' -- \
    "$MURKWALL" audit --config "$config" --since-days "$AUDIT_DAYS" --json
  bench_add audit-driver audit "run_audit in process (driver, text)" "" "$repo" '' audit_own_peak -- \
    "$driver" "$config" "$AUDIT_DAYS"
  bench_group "$RUNS"
  note audit "$(awk -v kb="$AUDIT_OWN_KB" 'BEGIN { printf "peak RSS of the audit process alone (driver, without its git children): %.1f MB", kb / 1024 }')"

  # git processes by subcommand, through a wrapper that logs each start.
  local wrap="$BENCH_DIR/audit/git-wrap" calls="$BENCH_DIR/audit/git-calls.txt"
  mkdir -p "$wrap"
  cat >"$wrap/git" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$calls"
exec "$(command -v git)" "\$@"
EOF
  chmod +x "$wrap/git"
  rm -f "$calls"
  (cd "$repo" && PATH="$wrap:$PATH" "$MURKWALL" audit --config "$config" --since-days "$AUDIT_DAYS" >/dev/null 2>&1) || true
  note audit "git processes: $(wc -l <"$calls") ($(sort "$calls" | uniq -c | awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }'))"
  note audit "report (first lines of each section; whole: $LOGS/audit.out):"
  note audit "$(awk '/^== / { print "  " $0; n = 3; next } n > 0 && NF { print "  " $0; n--; next }
                    /^-- skipped --/ { print "  " $0; s = 1; next } s { print "  " $0 }' "$LOGS/audit.out")"
}

audit_own_peak() {
  local kb
  kb=$(awk '/^bench-audit-driver VmHWM:/ { print $3 }' "$LOGS/audit-driver.err")
  if [ -n "$kb" ] && [ "$kb" -gt "$AUDIT_OWN_KB" ]; then AUDIT_OWN_KB=$kb; fi
}

# --- run ------------------------------------------------------------------------------------
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
if wants scan || wants file; then prepare_corpus; fi
for s in "${SECTIONS[@]}"; do
  if wants "$s"; then
    log "section $s"
    "section_$s"
  fi
done
if wants commit || wants tools; then checker_time_notes; fi

# --- report ---------------------------------------------------------------------------------
echo
echo "murkwall $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$ROOT" diff --quiet HEAD 2>/dev/null || echo ' (modified tree)'), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, load average $LOAD_START at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
for s in "${SECTIONS[@]}" checkers; do
  [ -n "${NOTES[$s]:-}" ] || continue
  echo
  echo "== $s"
  printf '%s' "${NOTES[$s]}"
done
echo
printf '%-7s %-13s %-50s %11s %11s %9s %10s %4s %4s  %s\n' \
  section key command "median wall" "best wall" "CPU" "peak RSS" runs exit "median / peer's"
for row in "${ROWS[@]}"; do
  IFS='|' read -r section key label med best cpu rss codes peer rounds <<<"$row"
  ratio=""
  [ -n "$peer" ] && ratio=$(awk -v a="$med" -v b="${MEDIAN[$peer]}" -v p="$peer" \
    'BEGIN { if (b > 0) printf "%.2f× %s", a / b, p }')
  awk -v s="$section" -v k="$key" -v l="$label" -v m="$med" -v b="$best" -v c="$cpu" -v r="$rss" -v n="$rounds" \
    -v e="$codes" -v q="$ratio" \
    'BEGIN { printf "%-7s %-13s %-50s %9.4f s %9.4f s %7.2f s %7.1f MB %4d %4s  %s\n", s, k, l, m, b, c, r / 1024, n, e, q }'
done
echo "(the last run of each command left its output in $LOGS/<key>.out and .err)"
