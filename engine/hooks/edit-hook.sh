#!/usr/bin/env bash
# Agent hook run after the agent edits or writes a file. When the file lies in a repository that has
# .murkwall/config.toml, the gate checks that one file (`murkwall --file`, fast tier) and a failing
# report is handed back to the agent on standard error with exit status 2, so it fixes the file at
# once. The edit itself has already happened; nothing here can undo it.
# Anything unexpected (malformed input, a file outside any repository, no engine) exits 0.
set -u
set -f

input=$(cat 2>/dev/null) || exit 0

# Shared helpers: fields (JSON input) and find_engine (the executable).
. "$(cd -P "$(dirname "${BASH_SOURCE[0]}")" 2>/dev/null && pwd -P)/hook-lib.sh" 2>/dev/null || exit 0

values=()
while IFS= read -r -d '' v; do values+=("$v"); done < <(fields tool_input.file_path tool_input.path cwd)
file=${values[0]:-}
[ -n "$file" ] || file=${values[1]:-}
cwd=${values[2]:-}
[ -n "$file" ] || exit 0

[ -n "$cwd" ] && [ -d "$cwd" ] || cwd=${CLAUDE_PROJECT_DIR:-$PWD}
case $file in /*) ;; *) file=$cwd/$file ;; esac
[ -f "$file" ] || exit 0
dir=$(cd -P "$(dirname "$file")" 2>/dev/null && pwd -P) || exit 0
root=$(git -C "$dir" rev-parse --show-toplevel 2>/dev/null) || exit 0
[ -n "$root" ] || exit 0
config=$root/.murkwall/config.toml
[ -f "$config" ] || exit 0
root=$(cd -P "$root" 2>/dev/null && pwd -P) || exit 0
case $dir/ in "$root"/*) ;; *) exit 0 ;; esac
# The path relative to the repository root, as the gate takes it.
rel=${dir#"$root"}
rel=${rel#/}
rel=${rel:+$rel/}$(basename "$file")
engine=$(find_engine) || exit 0
[ -n "$engine" ] || exit 0

report=$(cd "$root" && "$engine" --file "$rel" --config "$config" 2>&1)
status=$?
[ "$status" -eq 1 ] || exit 0

{
  printf '%s\n' "$report"
  printf 'murkwall: %s violates the gate — fix it now; the commit will be blocked otherwise\n' "$rel"
} >&2
exit 2
