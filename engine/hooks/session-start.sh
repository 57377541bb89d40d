#!/usr/bin/env bash
# Agent hook run when an agent session starts: records which model and session are writing code in
# this repository, so that commits the gate blocks can be attributed to them. Writes
# HOME/.murkwall/sessions/<id>.json with "model" (MURKWALL_MODEL, else the input's "model" when it
# names one), "sessionId" (the input's "session_id") and "startedAt" (UTC, milliseconds), where <id> is
# the first 16 hex digits of the SHA-256 of the repository root's canonical path: the file the gate
# reads when it records an incident. Never blocks the agent: every failure exits 0.
set -u

input=$(cat 2>/dev/null) || input=

# Shared helpers: fields (JSON input) and find_engine (the executable).
. "$(cd -P "$(dirname "${BASH_SOURCE[0]}")" 2>/dev/null && pwd -P)/hook-lib.sh" 2>/dev/null || exit 0

values=()
while IFS= read -r -d '' v; do values+=("$v"); done < <(fields cwd session_id model model.id model.display_name)
cwd=${values[0]:-}
session_id=${values[1]:-}
model=${MURKWALL_MODEL:-}
[ -n "$model" ] || model=${values[2]:-}
[ -n "$model" ] || model=${values[3]:-}
[ -n "$model" ] || model=${values[4]:-}

[ -n "$cwd" ] && [ -d "$cwd" ] || cwd=${CLAUDE_PROJECT_DIR:-$PWD}
root=$(git -C "$cwd" rev-parse --show-toplevel 2>/dev/null) || exit 0
[ -n "$root" ] || exit 0
canonical=$(cd -P "$root" 2>/dev/null && pwd -P) || exit 0

digest() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum
  elif command -v shasum >/dev/null 2>&1; then
    shasum -a 256
  else
    openssl dgst -sha256 -r
  fi
}
id=$(printf '%s' "$canonical" | digest 2>/dev/null | cut -c1-16)
case $id in *[!0-9a-f]* | '') exit 0 ;; esac
[ ${#id} -eq 16 ] || exit 0

started=$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ 2>/dev/null)
case $started in
  [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z) ;;
  *) started=$(date -u +%Y-%m-%dT%H:%M:%S.000Z 2>/dev/null) || exit 0 ;;
esac

# A JSON string body: backslashes and quotes escaped, control characters dropped.
esc() { printf '%s' "$1" | tr -d '\000-\037' | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }

dir=${HOME:-/}/.murkwall/sessions
mkdir -p "$dir" 2>/dev/null || exit 0
tmp=$(mktemp "$dir/.session-XXXXXX" 2>/dev/null) || exit 0
{
  printf '{\n'
  [ -n "$model" ] && printf '  "model": "%s",\n' "$(esc "$model")"
  [ -n "$session_id" ] && printf '  "sessionId": "%s",\n' "$(esc "$session_id")"
  printf '  "startedAt": "%s"\n}\n' "$started"
} >"$tmp" && mv -f "$tmp" "$dir/$id.json" || rm -f "$tmp"
exit 0
