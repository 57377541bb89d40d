#!/usr/bin/env bash
# Benchmarks the audit over a long history: a generated repository of at least 5,000 commits and
# 5,000 source files (50 modules, skewed churn, commits of 1 to 25 files, coupled file pairs across
# modules, a dozen authors with a main author per module, a baseline.json committed every 250
# commits), written with `git fast-import` in seconds. Prints wall time and peak resident memory of
# the audit (the largest of the audit and its git children, as /usr/bin/time reports it, and the
# audit process alone), and how many git processes it started by subcommand (the audit runs git a fixed number
# of times plus per hotspot, per module and per baseline commit, never per file).
#
# Usage: scripts/bench-audit.sh [--commits N] [--files N] [--days N] [--runs N]
#   --commits N   commits after the initial one (default 5000)
#   --files N     source files in the initial commit (default 5000)
#   --days N      the audit window (default 90)
#   --runs N      timed runs (default 3; the best and the median are printed)
# Environment: MURKWALL_BENCH_AUDIT_DIR (default /tmp/murkwall-bench-audit) holds the repository and
# the helper program; the only thing written inside the source tree is the optimised build
# directory build-bench/ (shared with scripts/bench.sh).
#
# The audit is timed through a small driver over the core library that loads the configuration and
# calls the same function the `audit` command prints (run_audit); when the built executable already
# answers `murkwall audit`, the command itself is timed too.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_DIR=${MURKWALL_BENCH_AUDIT_DIR:-/tmp/murkwall-bench-audit}
BUILD="$ROOT/build-bench"
COMMITS=5000
FILES=5000
DAYS=90
RUNS=3
while [ $# -gt 0 ]; do
  case "$1" in
    --commits) COMMITS=$2; shift 2 ;;
    --files) FILES=$2; shift 2 ;;
    --days) DAYS=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    *) echo "bench-audit: unknown argument $1" >&2; exit 2 ;;
  esac
done

log() { echo "bench-audit: $*" >&2; }

# --- tools ----------------------------------------------------------------------------------
if [ ! -x /usr/bin/time ]; then
  log "installing time"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq time >/dev/null
fi
command -v python3 >/dev/null || { echo "bench-audit: python3 is needed to generate the history" >&2; exit 1; }

# --- build ----------------------------------------------------------------------------------
mkdir -p "$BENCH_DIR"
log "building murkwall (RelWithDebInfo) in $BUILD"
if ! { cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURKWALL_TESTS=OFF &&
       cmake --build "$BUILD" -j2 --target murkwall; } >"$BENCH_DIR/build.log" 2>&1; then
  tail -20 "$BENCH_DIR/build.log" >&2
  echo "bench-audit: build failed (log: $BENCH_DIR/build.log)" >&2
  exit 1
fi

DRIVER_SRC="$BENCH_DIR/bench-audit.cpp"
cat >"$DRIVER_SRC" <<'EOF'
// bench-audit <config.toml> <days> [--json]: the audit report, as the `audit` command prints it.
#include <fstream>
#include <iostream>
#include <string>

#include "audit/run.hpp"
#include "config/config.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto config = murkwall::config::load_config(argv[1]);
  if (!config) {
    std::cerr << config.error() << "\n";
    return 1;
  }
  const bool json = argc > 3 && std::string(argv[3]) == "--json";
  std::cout << murkwall::audit::run_audit(*config, static_cast<uint32_t>(std::stoul(argv[2])), json) << "\n";
  // The peak of this process alone: /usr/bin/time reports the largest of it and its git children.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) std::cerr << "bench-audit-driver " << line << "\n";
  }
  return 0;
}
EOF
DRIVER="$BENCH_DIR/bench-audit"
log "building the audit driver"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -DPCRE2_CODE_UNIT_WIDTH=8 -DFMT_SHARED -I"$ROOT/src" "$DRIVER_SRC" \
  "$BUILD/libmurkwall_core.a" $(pkg-config --libs libpcre2-8 tomlplusplus fmt libcrypto) -lpthread -o "$DRIVER"

# --- history --------------------------------------------------------------------------------
REPO="$BENCH_DIR/repo"
STAMP="commits=$COMMITS files=$FILES v3"
if [ ! -f "$REPO/.complete" ] || [ "$(cat "$REPO/.complete")" != "$STAMP" ]; then
  log "generating $COMMITS commits over $FILES files in $REPO"
  rm -rf "$REPO"
  mkdir -p "$REPO"
  git -C "$REPO" init -q
  git -C "$REPO" symbolic-ref HEAD refs/heads/main
  start=$(date +%s.%N)
  python3 - "$COMMITS" "$FILES" "$(date +%s)" <<'EOF' | git -C "$REPO" fast-import --quiet
import random, sys

commits, files, now = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240601)
out = sys.stdout.buffer
MODULES = 50
AUTHORS = ["Ann", "Bob", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal", "Ivy", "Jo", "Kai", "Lu"]

paths = [f"src/mod{i % MODULES:02d}/file{i:05d}.ts" for i in range(files)]
by_module = [[p for i, p in enumerate(paths) if i % MODULES == m] for m in range(MODULES)]
edits = [0] * files
index_of = {p: i for i, p in enumerate(paths)}
# Skewed churn: a few files are edited far more often than the rest.
weights = [1.0 / (1 + (i * 7919) % files) ** 0.8 for i in range(files)]
cum_weights = []
total = 0.0
for w in weights:
    total += w
    cum_weights.append(total)
# File pairs in different modules that always change together.
pairs = [(paths[rng.randrange(files)], paths[rng.randrange(files)]) for _ in range(20)]

def content(i):
    n = i
    lines = [f"// module {paths[i].split('/')[1]} file {n}",
             "import { helper } from '../shared/helper'",
             f"export const name{n} = 'file{n}'",
             f"export function compute{n}(a: number): number {{",
             "  const doubled = a * 2",
             "  return helper(doubled)",
             "}",
             f"export const arrow{n} = (x: number) => x + 1",
             f"export interface Shape{n} {{ id: string; size: number }}",
             f"type Local{n} = {{ value: number }}"]
    lines += [f"const filler{k} = {k} // padding line" for k in range(n % 30)]
    if n % 10 == 0:
        lines.append("// TODO revisit this file")
    if n % 25 == 0:
        lines.append(f"export const loose{n} = JSON.parse('1') as any")
    lines += [f"export const edit{k} = () => {k}" for k in range(edits[i])]
    return ("\n".join(lines) + "\n").encode()

def baseline(count):
    entries = ",\n".join(f'    "{k:016x}": {{"ruleId": "markers", "file": "{paths[k % files]}"}}' for k in range(count))
    return ('{\n  "version": 1,\n  "generated": "2024-01-01T00:00:00.000Z",\n  "entries": {\n' + entries + "\n  }\n}\n").encode()

def data(blob):
    out.write(b"data %d\n" % len(blob))
    out.write(blob)
    out.write(b"\n")

def commit(mark, author, when, message, changes):
    out.write(b"commit refs/heads/main\nmark :%d\n" % mark)
    ident = f"{author} <{author.lower()}@example.com> {when} +0000\n".encode()
    out.write(b"author " + ident + b"committer " + ident)
    data(message.encode())
    if mark > 1:
        out.write(b"from :%d\n" % (mark - 1))
    for path, blob in changes:
        out.write(f"M 100644 inline {path}\n".encode())
        data(blob)

first = now - 365 * 86400
initial = [(p, content(i)) for i, p in enumerate(paths)]
initial += [(f"src/mod{m:02d}/index.ts", f"export * from './file{m:05d}'\n".encode()) for m in range(MODULES)]
initial += [(f"src/mod{m:02d}/file{m:05d}.test.ts", b"import './x'\n") for m in range(0, MODULES, 5)]
initial.append(("src/shared/helper.ts", b"export const helper = (a: number) => a\n"))
initial.append((".murkwall/baseline.json", baseline(400)))
commit(1, "Ann", first, "initial", initial)

owner = {m: AUTHORS[m % len(AUTHORS)] for m in range(MODULES)}
base_count = 400
for c in range(commits):
    mark = c + 2
    when = first + int((c + 1) * (365 * 86400 - 3600) / commits)
    roll = rng.random()
    if roll < 0.70:
        anchor = rng.choices(range(files), cum_weights=cum_weights)[0]
        module = anchor % MODULES
        touched = {paths[anchor]} | set(rng.sample(by_module[module], rng.randint(0, 3)))
    elif roll < 0.85:
        touched = set(rng.choice(pairs))
    elif roll < 0.95:
        touched = set(rng.sample(paths, rng.randint(5, 15)))
    else:
        touched = set(rng.sample(paths, 25))
    module = index_of[next(iter(touched))] % MODULES
    author = owner[module] if rng.random() < 0.85 else rng.choice(AUTHORS)
    changes = []
    for p in sorted(touched):
        i = index_of[p]
        edits[i] += 1
        changes.append((p, content(i)))
    if c % 250 == 249:
        base_count = max(0, base_count - rng.randint(5, 25))
        changes.append((".murkwall/baseline.json", baseline(base_count)))
    commit(mark, author, when, f"change {c}", changes)
EOF
  git -C "$REPO" reset -q --hard main
  end=$(date +%s.%N)
  log "history written in $(python3 -c "print(f'{$end - $start:.1f}')") s"
  mkdir -p "$REPO/.murkwall"
  python3 - "$REPO" <<'EOF'
import hashlib, json, sys
repo = sys.argv[1]
entries = []
for i in range(200):
    path = f"src/mod{i % 50:02d}/file{i:05d}.ts"
    line = f"export const name{i} = 'file{i}'" if i % 4 else "a line that is gone"
    entries.append({"id": "markers", "file": path, "lineHash": hashlib.sha1(line.encode()).hexdigest()})
with open(f"{repo}/.murkwall/suppressions.json", "w") as f:
    json.dump({"version": 1, "entries": entries}, f, indent=2)
with open(f"{repo}/.murkwall/stats.jsonl", "w") as f:
    for i in range(2000):
        f.write(json.dumps({"ts": f"2024-05-{1 + i % 28:02d}T10:00:00.000Z", "rule": f"rule-{i % 13}",
                            "model": "m", "project": "bench", "severity": "high"}) + "\n")
    f.write("garbage line\n")
EOF
  mkdir -p "$REPO/.murkwall/cache"
  echo '{"version":1,"checkers":{"tsc":{"consecutiveFailures":3},"knip":{"consecutiveFailures":0}}}' \
    >"$REPO/.murkwall/cache/checker-health.json"
  cat >"$REPO/.murkwall/config.toml" <<'EOF'
roots = ["src"]
exts = [".ts", ".tsx"]
skipDirs = ["node_modules"]
baseline = ["markers", "no-stubs", "as-any"]
EOF
  echo "$STAMP" >"$REPO/.complete"
fi
CONFIG="$REPO/.murkwall/config.toml"
n_commits=$(git -C "$REPO" rev-list --count HEAD)
n_files=$(git -C "$REPO" ls-files | wc -l)
log "repository: $n_commits commits, $n_files tracked files"

# --- runs -----------------------------------------------------------------------------------
export MURKWALL_ENGINE_ROOT="$BUILD"
measure() {  # measure <label> <command...>: RUNS timed runs; best and median wall time, peak RSS
  local label=$1
  shift
  local walls=() rss=0 own=0
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -v -o "$BENCH_DIR/time.txt" "$@" >"$BENCH_DIR/report.txt" 2>"$BENCH_DIR/stderr.txt"
    local wall kb
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$BENCH_DIR/time.txt" |
           awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$BENCH_DIR/time.txt")
    walls+=("$wall")
    [ "$kb" -gt "$rss" ] && rss=$kb
    local self
    self=$(awk '/^bench-audit-driver VmHWM:/ {print $3}' "$BENCH_DIR/stderr.txt")
    [ -n "$self" ] && [ "$self" -gt "$own" ] && own=$self
  done
  local stats
  stats=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ a[NR] = $1 } END { printf "best %.2f s, median %.2f s", a[1], a[int((NR + 1) / 2)] }')
  local own_text=""
  [ "$own" -gt 0 ] && own_text=$(awk -v kb="$own" 'BEGIN { printf " (audit process alone %.1f MB)", kb / 1024 }')
  printf '%-30s %s, peak RSS %.1f MB%s\n' "$label" "$stats" "$(awk -v kb="$rss" 'BEGIN { print kb / 1024 }')" "$own_text"
}

echo
echo "audit of $n_commits commits, $n_files files, window ${DAYS}d ($RUNS runs)"
measure "audit (driver, text)" "$DRIVER" "$CONFIG" "$DAYS"
cp "$BENCH_DIR/report.txt" "$BENCH_DIR/report-text.txt"
measure "audit (driver, --json)" "$DRIVER" "$CONFIG" "$DAYS" --json
if "$BUILD/murkwall" audit --config "$CONFIG" --since-days "$DAYS" 2>/dev/null | head -1 | grep -q '^MURKWALL AUDIT'; then
  measure "murkwall audit (command)" "$BUILD/murkwall" audit --config "$CONFIG" --since-days "$DAYS"
fi

# git processes by subcommand, through a wrapper that logs each start.
WRAP="$BENCH_DIR/git-wrap"
mkdir -p "$WRAP"
REAL_GIT=$(command -v git)
cat >"$WRAP/git" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$BENCH_DIR/git-calls.txt"
exec "$REAL_GIT" "\$@"
EOF
chmod +x "$WRAP/git"
rm -f "$BENCH_DIR/git-calls.txt"
PATH="$WRAP:$PATH" "$DRIVER" "$CONFIG" "$DAYS" >/dev/null 2>&1
echo "git processes: $(wc -l <"$BENCH_DIR/git-calls.txt") ($(sort "$BENCH_DIR/git-calls.txt" | uniq -c | awk '{printf "%s%s %s", sep, $2, $1; sep=", "}'))"
echo
echo "report (first lines of each section): $BENCH_DIR/report-text.txt"
awk '/^== / { print; n = 3; next } n > 0 && NF { print; n--; next } /^-- skipped --/ { print; s = 1; next } s { print }' \
  "$BENCH_DIR/report-text.txt"
