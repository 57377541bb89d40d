#!/bin/sh
# Agent hook run before the agent's shell tool executes a command. When the command runs git
# commands that make a commit in a repository that has .murkwall/config.toml (a commit, with the
# index changes before it; a merge, cherry-pick, revert, rebase or am; anything that may commit in
# ways the engine cannot follow), the gate runs first over what the commit would record, and a
# failing gate blocks the command: exit status 2 with the report on standard error, which the agent
# receives as the reason. `git commit --no-verify` is gated all the same.
#
# The agent's event goes to the engine (`murkwall hook commit`) untouched on standard input: the
# script neither reads nor copies it, so an event of any size costs the shell nothing, and the
# engine reads the command as a shell would. Anything unexpected (malformed input, no repository,
# no engine) lets the command through: the pre-commit hook stays the backstop.
set -f

hook_script=$0
case $hook_script in */*) hook_dir=${hook_script%/*} ;; *) hook_dir=. ;; esac
# The usual case, decided without reading hook-lib.sh (this runs before every shell command or
# edit): no MURKWALL_BIN, the script not reached through a link, the engine root's own executable
# beside it. find_engine would choose that same executable.
if [ -z "${MURKWALL_BIN:-}" ] && [ ! -L "$hook_script" ] && [ -f "$hook_dir/../murkwall" ] && [ -x "$hook_dir/../murkwall" ]; then
  exec "$hook_dir/../murkwall" hook commit
fi
. "$hook_dir/hook-lib.sh" 2>/dev/null || exit 0
find_engine || exit 0
exec "$engine" hook commit
