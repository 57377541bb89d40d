#!/bin/sh
# Agent hook run after the agent edits or writes a file. When the file lies in a repository that has
# .murkwall/config.toml, the gate checks that one file (fast tier) and a failing report is handed
# back to the agent on standard error with exit status 2, so it fixes the file at once. The edit
# itself has already happened; nothing here can undo it. The engine reads the agent's JSON event
# from standard input (`murkwall hook edit`); anything unexpected exits 0.
hook_script=$0
case $hook_script in */*) hook_lib=${hook_script%/*}/hook-lib.sh ;; *) hook_lib=./hook-lib.sh ;; esac
. "$hook_lib" 2>/dev/null || exit 0
find_engine || exit 0
exec "$engine" hook edit
