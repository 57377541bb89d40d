#!/usr/bin/env bash
# Benchmarks the audit over a long generated history: the audit section of the benchmark alone
# (a repository of 5,000 commits over 5,000 files written with `git fast-import`; wall time and peak
# memory of `murkwall audit`, text and --json, and of the audit process alone; git processes started,
# by subcommand).
#
# Usage: scripts/bench-audit.sh [--commits N] [--files N] [--days N] [--runs N]
#   --commits N   commits after the initial one (default 5000)
#   --files N     source files in the initial commit (default 5000)
#   --days N      the audit window (default 90)
#   --runs N      timed rounds (default 3)
# Everything generated lives under MURKWALL_BENCH_DIR (default /tmp/murkwall-bench), as for bench.sh;
# `scripts/bench.sh --help` lists the other options (--exe, --before).
set -euo pipefail
exec "$(dirname "$0")/bench.sh" --only audit --runs 3 "$@"
