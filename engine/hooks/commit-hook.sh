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
case $hook_script in */*) hook_lib=${hook_script%/*}/hook-lib.sh ;; *) hook_lib=./hook-lib.sh ;; esac
. "$hook_lib" 2>/dev/null || exit 0
find_engine || exit 0
exec "$engine" hook commit
