#!/usr/bin/env bash
# Benchmarks of the commit gate; scripts/bench.py is the driver (`scripts/bench.sh --help`).
exec python3 "$(dirname "$0")/bench.py" "$@"
