#!/bin/sh
# Agent hook run after the agent edits or writes a file. When the file lies in a repository that has
# .murkwall/config.toml, the gate checks that one file (fast tier) and a failing report is handed
# back to the agent on standard error with exit status 2, so it fixes the file at once. The edit
# itself has already happened; nothing here can undo it. The engine reads the agent's JSON event
# from standard input (`murkwall hook edit`); anything unexpected exits 0.
hook_script=$0
case $hook_script in */*) hook_dir=${hook_script%/*} ;; *) hook_dir=. ;; esac
# The usual case, decided without reading hook-lib.sh (this runs before every shell command or
# edit): no MURKWALL_BIN, the script not reached through a link, the engine root's own executable
# beside it. find_engine would choose that same executable.
if [ -z "${MURKWALL_BIN:-}" ] && [ ! -L "$hook_script" ] && [ -f "$hook_dir/../murkwall" ] && [ -x "$hook_dir/../murkwall" ]; then
  exec "$hook_dir/../murkwall" hook edit
fi
. "$hook_dir/hook-lib.sh" 2>/dev/null || exit 0
find_engine || exit 0
exec "$engine" hook edit
