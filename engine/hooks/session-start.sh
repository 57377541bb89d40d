#!/bin/sh
# Agent hook run when an agent session starts: records which model and session are writing code in
# this repository, so that commits the gate blocks can be attributed to them. The engine
# (`murkwall hook session-start`) writes HOME/.murkwall/sessions/<id>.json with "model"
# (MURKWALL_MODEL, else the input's "model" when it names one), "sessionId" (the input's
# "session_id") and "startedAt" (UTC, milliseconds), where <id> is the first 16 hex digits of the
# SHA-256 of the repository root's canonical path: the file the gate reads when it records an
# incident. Never blocks the agent: every failure exits 0.
hook_script=$0
case $hook_script in */*) hook_lib=${hook_script%/*}/hook-lib.sh ;; *) hook_lib=./hook-lib.sh ;; esac
. "$hook_lib" 2>/dev/null || exit 0
find_engine || exit 0
"$engine" hook session-start 2>/dev/null
exit 0
