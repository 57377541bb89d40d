#!/usr/bin/env bash
# Entry of the `murkwall` hook for the pre-commit framework (.pre-commit-hooks.yaml at the
# repository root). The framework appends the staged file names as plain arguments; the gate takes
# each file as its own `--file`, so every name becomes a `--file NAME` pair and all of them are
# gated in one run, at the commit tier (checkers and the ratchet baseline, as the git hook's staged
# run) against the repository's .murkwall/config.toml.
#
# Fails closed: a repository without the configuration, or no murkwall executable, blocks the
# commit (the framework's hook was added on purpose; a silent pass would hide the mistake).
set -u

# find_engine: MURKWALL_BIN, else the executable of the engine root holding this script, else the
# project's node_modules/.bin/murkwall, else PATH.
hook_script=${BASH_SOURCE[0]}
. "$(cd -P "$(dirname "$hook_script")" && pwd -P)/hook-lib.sh" || exit 1

[ "$#" -gt 0 ] || exit 0

find_project_root
if [ -z "$root" ]; then
  echo "murkwall: not inside a git work tree — commit BLOCKED" >&2
  exit 1
fi
config="$root/.murkwall/config.toml"
if [ ! -f "$config" ]; then
  echo "murkwall: $config not found (run: murkwall init) — commit BLOCKED" >&2
  exit 1
fi
project_root=$root
if ! find_engine || [ -z "$engine" ]; then
  echo "murkwall: engine not found on PATH (install murkwall or set MURKWALL_BIN) — commit BLOCKED" >&2
  exit 1
fi

# The names are relative to the work-tree root; with GIT_DIR set, git is told where that root is.
cd "$root" || exit 1
if [ -n "${GIT_DIR:-}" ]; then
  export GIT_DIR="$git_dir" GIT_WORK_TREE="$root"
fi
args=()
for name in "$@"; do
  args+=(--file "$name")
done
exec "$engine" "${args[@]}" --config "$config" --tier commit
