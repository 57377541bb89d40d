#!/usr/bin/env bash
# Shared by the agent hook scripts (sourced, not run): reading the agent's JSON input and finding
# the murkwall executable. Expects the hook's input in $input.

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
