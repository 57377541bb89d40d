#!/usr/bin/env bash
# Agent hook run after the agent edits or writes a file. When the file lies in a repository that has
# .murkwall/config.toml, the gate checks that one file (`murkwall --file`, fast tier) and a failing
# report is handed back to the agent on standard error with exit status 2, so it fixes the file at
# once. The edit itself has already happened; nothing here can undo it.
# Anything unexpected (malformed input, a file outside any repository, no engine) exits 0.
set -u
set -f

input=$(cat 2>/dev/null) || exit 0

# Prints the string values of the given dotted fields of the JSON input, each followed by a NUL
# byte (empty for a missing field or a value of another type).
fields() {
  if command -v node >/dev/null 2>&1; then
    printf '%s' "$input" | node -e '
      let s = ""; process.stdin.setEncoding("utf8");
      process.stdin.on("data", d => s += d).on("end", () => {
        let o = null; try { o = JSON.parse(s); } catch (e) {}
        const out = process.argv.slice(1).map(p => {
          let v = o;
          for (const k of p.split(".")) v = v !== null && typeof v === "object" && !Array.isArray(v) ? v[k] : undefined;
          return typeof v === "string" ? v.replace(/\0/g, "") : "";
        });
        process.stdout.write(out.join("\0") + "\0");
      });' "$@" 2>/dev/null
  elif command -v python3 >/dev/null 2>&1; then
    printf '%s' "$input" | python3 -c '
import json, sys
try:
    o = json.loads(sys.stdin.read())
except Exception:
    o = None
out = []
for p in sys.argv[1:]:
    v = o
    for k in p.split("."):
        v = v.get(k) if isinstance(v, dict) else None
    out.append(v.replace("\0", "") if isinstance(v, str) else "")
sys.stdout.write("\0".join(out) + "\0")' "$@" 2>/dev/null
  else
    # Last resort without a JSON reader: plain string values without escapes, by their last key.
    local p key
    for p in "$@"; do
      key=${p##*.}
      printf '%s' "$input" | tr '\n' ' ' |
        sed -n "s/.*\"$key\"[[:space:]]*:[[:space:]]*\"\\([^\"\\\\]*\\)\".*/\\1/p" | head -n 1 | tr -d '\n'
      printf '\0'
    done
  fi
}

# The murkwall executable: MURKWALL_BIN, else the one of the engine root holding this script, else
# the search path.
find_engine() {
  if [ -n "${MURKWALL_BIN:-}" ]; then
    printf '%s' "$MURKWALL_BIN"
    return 0
  fi
  local src=${BASH_SOURCE[0]} link root
  while [ -L "$src" ]; do
    link=$(readlink "$src") || break
    case $link in /*) src=$link ;; *) src=$(dirname "$src")/$link ;; esac
  done
  root=$(cd -P "$(dirname "$src")/.." 2>/dev/null && pwd -P)
  if [ -n "$root" ] && [ -f "$root/murkwall" ] && [ -x "$root/murkwall" ]; then
    printf '%s' "$root/murkwall"
    return 0
  fi
  command -v murkwall
}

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
