#!/bin/sh
# Agent hook run before the agent's shell tool executes a command. When the command runs a git
# commit in a repository that has .murkwall/config.toml, the staged gate runs first over what that
# commit would record (as the pre-commit hook would), and a failing gate blocks the command: exit
# status 2 with the report on standard error, which the agent receives as the reason.
# `git commit --no-verify` is gated all the same. The engine (`murkwall hook commit`) reads the
# command as a shell would. Anything unexpected (malformed input, no repository, no engine) lets
# the command through: the pre-commit hook stays the backstop.
set -f

# The agent's event, whole (usually one line). The shell's own `read` starts no process.
input=
line=
nl='
'
while IFS= read -r line; do input=$input$line$nl; done
input=$input$line

# Most shell commands plainly run no commit: leave before starting the engine. A command spells
# one without the words "git" and "commit" only through quoting, escapes (JSON's included),
# expansions or patterns, so any of those characters sends it to the engine.
case $input in
  *commit* | *git* | *[\\\'\$\`*?[]*) ;;
  *) exit 0 ;;
esac

hook_script=$0
case $hook_script in */*) hook_lib=${hook_script%/*}/hook-lib.sh ;; *) hook_lib=./hook-lib.sh ;; esac
. "$hook_lib" 2>/dev/null || exit 0
find_engine || exit 0
exec "$engine" hook commit <<HOOK_INPUT
$input
HOOK_INPUT
