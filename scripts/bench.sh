#!/usr/bin/env bash
# Benchmarks the regex scan, the part of the gate that runs on every commit and over whole trees:
#  - a full scan with every built-in rule pack (all baseline packs, both stack packs, every UX
#    sub-module) over at least 50 MB of real TypeScript and JavaScript, against ripgrep in PCRE2
#    mode with the same patterns over the same files;
#  - a `--file` run on one typical file against `git rev-parse --show-toplevel` alone.
# Prints median and best wall time and peak resident memory side by side.
#
# Usage: scripts/bench.sh [--runs N] [--verify] [--per-pattern]
#   --runs N        timed runs per command (default 5; the --file comparison uses 4 times as many)
#   --verify        also prove the scan's result equal to matching each rule on each line alone
#   --per-pattern   also time ripgrep once per pattern (one process per rule, summed)
# Environment: MURKWALL_BENCH_DIR (default /tmp/murkwall-bench) holds the npm packages, the corpus
# repository and the helper program; the only thing written inside the source tree is the
# optimised build directory build-bench/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_DIR=${MURKWALL_BENCH_DIR:-/tmp/murkwall-bench}
BUILD="$ROOT/build-bench"
RUNS=5
VERIFY=0
PER_PATTERN=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --verify) VERIFY=1; shift ;;
    --per-pattern) PER_PATTERN=1; shift ;;
    *) echo "bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

# npm packages of real TS/JS, pinned so that every run scans the same bytes.
PACKAGES=(typescript@5.9.3 three@0.170.0 rxjs@7.8.1 lodash@4.17.21 @angular/core@18.2.0 @mui/material@5.16.7)
EXTS=(ts tsx js jsx mjs)
MIN_BYTES=$((50 * 1000 * 1000))

log() { echo "bench: $*" >&2; }

# --- tools ----------------------------------------------------------------------------------
need_apt=()
command -v rg >/dev/null || need_apt+=(ripgrep)
[ -x /usr/bin/time ] || need_apt+=(time)
command -v npm >/dev/null || need_apt+=(npm)
if [ ${#need_apt[@]} -gt 0 ]; then
  log "installing ${need_apt[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need_apt[@]}" >/dev/null
fi

# --- build ----------------------------------------------------------------------------------
log "building murkwall (RelWithDebInfo, as scripts/build.sh does) in $BUILD"
mkdir -p "$BENCH_DIR"
if ! { cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURKWALL_TESTS=OFF &&
       cmake --build "$BUILD" -j2 --target murkwall; } >"$BENCH_DIR/build.log" 2>&1; then
  tail -20 "$BENCH_DIR/build.log" >&2
  echo "bench: build failed (log: $BENCH_DIR/build.log)" >&2
  exit 1
fi
MURKWALL="$BUILD/murkwall"

# A small driver over the core library: prints the configuration's patterns in ripgrep's syntax,
# times the scan stage alone (file set of the whole tree, then the regex rules), or checks it
# against plain per-line matching.
DRIVER_SRC="$BENCH_DIR/bench-scan.cpp"
cat >"$DRIVER_SRC" <<'EOF'
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "regex_engine/glob.hpp"
#include "regex_engine/pattern.hpp"
#include "scan/regex_scan.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

using namespace murkwall;

// The text compile_rule_pattern hands to PCRE2, with the flags as an inline group.
static std::string rg_pattern(const rules::Pattern& p) {
  const std::string t = regex_engine::translate_rule_pattern(p.pattern, p.flags);
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 1 < t.size()) {
      out += (t[i + 1] == 'u' && i + 2 < t.size() && t[i + 2] == '{') ? std::string("\\x") : t.substr(i, 2);
      ++i;
    } else {
      out += t[i];
    }
  }
  std::string flags;
  for (char f : std::string("ims")) {
    if (p.flags.find(f) != std::string::npos) flags += f;
  }
  return flags.empty() ? out : "(?" + flags + ":" + out + ")";
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto cfg = config::load_config(argv[1]);
  if (!cfg) {
    std::cerr << cfg.error() << "\n";
    return 2;
  }
  const std::string what = argv[2];
  if (what == "patterns") {
    for (const auto& p : cfg->patterns) std::cout << rg_pattern(p) << "\n";
    return 0;
  }
  const enumerate::GateMode full{enumerate::GateModeKind::Full, {}};
  const auto files = enumerate::build_file_set(full, *cfg);
  const auto found = scan::scan_regex_rules(cfg->patterns, files, full, cfg->repo_root);
  std::cerr << "bench-scan: " << cfg->patterns.size() << " rules, " << files.size() << " files, " << found.size()
            << " violations\n";
  if (what != "verify") return 0;
  // Plain reading: every rule on every line of every file, files in path order.
  std::vector<gate::Violation> want;
  std::set<std::string> sorted(files.begin(), files.end());
  for (const auto& p : cfg->patterns) {
    auto re = regex_engine::compile_rule_pattern(p.pattern, p.flags);
    if (!re) continue;
    size_t hit_files = 0;
    std::vector<gate::Violation> hits;
    for (const auto& f : sorted) {
      if (!p.scan_test_files && enumerate::is_test_file(f)) continue;
      if (!regex_engine::globs_admit_path(f, p.include_globs, p.exclude_globs)) continue;
      auto text = util::read_file(cfg->repo_root / f);
      if (!text || !util::is_valid_utf8(*text)) continue;
      const auto lines = util::split(*text, '\n');
      bool any = false;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (!(*re)->search(lines[i])) continue;
        gate::Violation v;
        v.rule_id = p.id;
        v.file = f;
        v.line = static_cast<uint32_t>(i + 1);
        v.line_text = lines[i];
        hits.push_back(v);
        any = true;
      }
      hit_files += any;
    }
    if (hit_files >= std::max<uint32_t>(p.min_files, 1)) want.insert(want.end(), hits.begin(), hits.end());
  }
  bool same = want.size() == found.size();
  for (size_t i = 0; same && i < want.size(); ++i) {
    same = want[i].rule_id == found[i].rule_id && want[i].file == found[i].file && want[i].line == found[i].line &&
           want[i].line_text == found[i].line_text;
  }
  std::cout << (same ? "IDENTICAL" : "DIFFERENT") << " (" << found.size() << " scan, " << want.size()
            << " per-line)\n";
  return same ? 0 : 1;
}
EOF
DRIVER="$BENCH_DIR/bench-scan"
log "building the scan driver"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -DPCRE2_CODE_UNIT_WIDTH=8 -DFMT_SHARED -I"$ROOT/src" "$DRIVER_SRC" \
  "$BUILD/libmurkwall_core.a" $(pkg-config --libs libpcre2-8 tomlplusplus fmt libcrypto) -lpthread -o "$DRIVER"

# --- corpus ---------------------------------------------------------------------------------
NPM_DIR="$BENCH_DIR/npm"
REPO="$BENCH_DIR/repo"
if [ ! -f "$NPM_DIR/.complete" ] || [ "$(cat "$NPM_DIR/.complete")" != "${PACKAGES[*]}" ]; then
  log "fetching ${PACKAGES[*]}"
  rm -rf "$NPM_DIR"
  mkdir -p "$NPM_DIR"
  echo '{"name":"murkwall-bench-corpus","private":true}' >"$NPM_DIR/package.json"
  (cd "$NPM_DIR" && npm install --no-audit --no-fund --ignore-scripts --loglevel=error "${PACKAGES[@]}" >/dev/null)
  echo "${PACKAGES[*]}" >"$NPM_DIR/.complete"
fi
if [ ! -f "$REPO/.complete" ] || [ "$(cat "$REPO/.complete")" != "${PACKAGES[*]}" ]; then
  log "laying out the corpus in $REPO"
  rm -rf "$REPO"
  mkdir -p "$REPO/src" "$REPO/.murkwall"
  name_args=()
  for e in "${EXTS[@]}"; do name_args+=(-o -name "*.$e"); done
  for spec in "${PACKAGES[@]}"; do
    pkg=${spec%@*}
    (cd "$NPM_DIR/node_modules" && find "$pkg" -type f \( "${name_args[@]:1}" \) -not -path '*/node_modules/*' -print0 |
      tar --null -T - -cf -) | tar -xf - -C "$REPO/src"
  done
  git -C "$REPO" init -q
  echo "${PACKAGES[*]}" >"$REPO/.complete"
fi
CONFIG="$REPO/.murkwall/config.toml"
cat >"$CONFIG" <<'EOF'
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
EMPTY_ENGINE="$BENCH_DIR/empty-engine"
mkdir -p "$EMPTY_ENGINE"
export MURKWALL_ENGINE_ROOT="$EMPTY_ENGINE"

corpus_files=$(find "$REPO/src" -type f | wc -l)
corpus_bytes=$(find "$REPO/src" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
if [ "$corpus_bytes" -lt "$MIN_BYTES" ]; then
  echo "bench: corpus is only $corpus_bytes bytes (want $MIN_BYTES)" >&2
  exit 1
fi
PATTERNS="$BENCH_DIR/rg-patterns.txt"
"$DRIVER" "$CONFIG" patterns >"$PATTERNS"
# Warm the page cache so that every contender reads from memory.
find "$REPO/src" -type f -print0 | xargs -0 cat >/dev/null

# --- measurement ----------------------------------------------------------------------------
# measure LABEL RUNS PREPARE COMMAND...: runs COMMAND (after PREPARE, untimed) RUNS times; prints
# the median and best wall time (microsecond clock of the shell, so short runs measure well), the
# median CPU time (user + system, which a busy machine disturbs less than wall time) and the
# largest peak RSS (/usr/bin/time).
RESULTS=()
measure() {
  local label=$1 runs=$2 prepare=$3
  shift 3
  local walls=() cpus=() rss_max=0 out start end rss user sys
  out=$(mktemp)
  for _ in $(seq "$runs"); do
    eval "$prepare"
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M %U %S" -o "$out" "$@" >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    read -r rss user sys <"$out"
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}')")
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')")
    [ "$rss" -gt "$rss_max" ] && rss_max=$rss
  done
  rm -f "$out"
  local median best cpu
  median=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  best=$(printf '%s\n' "${walls[@]}" | sort -n | head -1)
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  RESULTS+=("$(awk -v l="$label" -v m="$median" -v b="$best" -v c="$cpu" -v r="$rss_max" \
    'BEGIN {printf "%-52s %9.4f s %9.4f s %7.2f s %8.1f MB", l, m, b, c, r / 1024}')")
  LAST_MEDIAN=$median
}

cd "$REPO"
rule_count=$(wc -l <"$PATTERNS")
log "corpus: $corpus_files files, $((corpus_bytes / 1000000)) MB; $rule_count regex rules"

BASELINE_LABEL="murkwall baseline (full scan, $rule_count rules)"
rm -f "$REPO/.murkwall/baseline.json"
if "$MURKWALL" baseline --config "$CONFIG" >/dev/null 2>&1 && [ -f "$REPO/.murkwall/baseline.json" ]; then
  measure "$BASELINE_LABEL" "$RUNS" 'rm -f "$REPO/.murkwall/baseline.json"' "$MURKWALL" baseline --config "$CONFIG"
  murkwall_median=$LAST_MEDIAN
  murkwall_label=$BASELINE_LABEL
else
  log "\`murkwall baseline\` is not available in this build: timing the scan stage through the driver only"
  murkwall_median=""
fi
measure "scan stage alone (file set + regex rules, driver)" "$RUNS" ':' "$DRIVER" "$CONFIG" scan
scan_median=$LAST_MEDIAN
if [ -z "$murkwall_median" ]; then
  murkwall_median=$scan_median
  murkwall_label="scan stage"
fi
measure "rg -P, all patterns in one run" "$RUNS" ':' rg -P -uuu --no-messages -c -f "$PATTERNS" src
rg_median=$LAST_MEDIAN
if [ "$PER_PATTERN" = 1 ]; then
  measure "rg -P, one run per pattern" 1 ':' bash -c \
    'while IFS= read -r p; do rg -P -uuu --no-messages -c -e "$p" src >/dev/null || true; done <"$0"' "$PATTERNS"
fi

# A hand-written TypeScript source of a few kilobytes, as an agent's edit hook would pass.
typical=$(find src -type f -name '*.ts' -not -name '*.d.ts' -size +4k -size -40k | sort | head -40 | tail -1)
measure "murkwall --file (one typical file)" $((RUNS * 4)) ':' "$MURKWALL" --file "$typical" --config "$CONFIG"
file_median=$LAST_MEDIAN
measure "git rev-parse --show-toplevel" $((RUNS * 4)) ':' git rev-parse --show-toplevel
git_median=$LAST_MEDIAN

echo
echo "corpus: $corpus_files files, $corpus_bytes bytes of TS/JS from ${PACKAGES[*]}"
echo "typical file: $typical ($(wc -c <"$typical") bytes)"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-52s %11s %11s %9s %11s\n' "command" "median wall" "best wall" "CPU" "peak RSS"
printf '%s\n' "${RESULTS[@]}"
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }
echo "$murkwall_label / rg -P (median wall): $(ratio "$murkwall_median" "$rg_median")"
echo "--file / git rev-parse (median wall):   $(ratio "$file_median" "$git_median")"

if [ "$VERIFY" = 1 ]; then
  log "verifying the scan against plain per-line matching (slow)"
  "$DRIVER" "$CONFIG" verify
fi
