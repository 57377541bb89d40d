#!/usr/bin/env bash
# Agent hook run before the agent's shell tool executes a command. When the command is a git commit
# in a repository that has .murkwall/config.toml, the staged gate runs first (as the pre-commit hook
# would), and a failing gate blocks the command: exit status 2 with the report on standard error,
# which the agent receives as the reason. `git commit --no-verify` is gated all the same.
# Anything unexpected (malformed input, no repository, no engine) lets the command through: the
# pre-commit hook stays the backstop.
set -u
set -f

input=$(cat 2>/dev/null) || exit 0

# Shared helpers: fields (JSON input) and find_engine (the executable).
. "$(cd -P "$(dirname "${BASH_SOURCE[0]}")" 2>/dev/null && pwd -P)/hook-lib.sh" 2>/dev/null || exit 0

# Most shell commands are not commits: leave before starting a JSON reader (a "\u" escape could
# spell the word, so such input is read properly).
case $input in *commit* | *'\u'*) ;; *) exit 0 ;; esac

# When some part of the shell command runs `git commit`, prints the directory given to git with -C
# ("." when none) and succeeds; "-a" is reported as a second line "all".
git_commit() {
  local segments seg i n w dir all
  segments=$(printf '%s' "$1" | tr ';&|()\n' '\037\037\037\037\037\037')
  local IFS=$'\037'
  for seg in $segments; do
    IFS=$' \t' read -r -a words <<<"$seg" || true
    n=${#words[@]}
    i=0
    # Environment assignments and command wrappers in front of git.
    while [ "$i" -lt "$n" ]; do
      case ${words[i]} in
        *=* | sudo | command | exec | env | time | nohup) i=$((i + 1)) ;;
        *) break ;;
      esac
    done
    [ "$i" -lt "$n" ] || continue
    case ${words[i]} in git | */git | \"git\" | \'git\') ;; *) continue ;; esac
    i=$((i + 1))
    dir=.
    while [ "$i" -lt "$n" ]; do
      w=${words[i]}
      case $w in
        -C) dir=${words[i + 1]:-.}; i=$((i + 2)) ;;
        -c | --git-dir | --work-tree | --namespace | --config-env) i=$((i + 2)) ;;
        -*) i=$((i + 1)) ;;
        commit | \"commit\" | \'commit\')
          all=
          for w in "${words[@]:i+1}"; do
            case $w in
              --all) all=all ;;
              --*) ;;
              -*a*) all=all ;; # a cluster of short options such as -am
            esac
          done
          dir=${dir#[\"\']}
          printf '%s\n%s\n' "${dir%[\"\']}" "$all"
          return 0
          ;;
        *) break ;;
      esac
    done
  done
  return 1
}

values=()
while IFS= read -r -d '' v; do values+=("$v"); done < <(fields tool_input.command cwd)
command_text=${values[0]:-}
cwd=${values[1]:-}
[ -n "$command_text" ] || exit 0

target=$(git_commit "$command_text") || exit 0
git_dir=$(printf '%s\n' "$target" | sed -n 1p)
commit_all=$(printf '%s\n' "$target" | sed -n 2p)

[ -n "$cwd" ] && [ -d "$cwd" ] || cwd=${CLAUDE_PROJECT_DIR:-$PWD}
case $git_dir in /*) ;; *) git_dir=$cwd/$git_dir ;; esac
root=$(git -C "$git_dir" rev-parse --show-toplevel 2>/dev/null) || exit 0
[ -n "$root" ] || exit 0
config=$root/.murkwall/config.toml
[ -f "$config" ] || exit 0
engine=$(find_engine) || exit 0
[ -n "$engine" ] || exit 0

# `git commit -a` stages tracked changes as it commits: gate that set through a scratch index.
scratch=
if [ -n "$commit_all" ]; then
  index=$(cd "$root" && git rev-parse --git-path index 2>/dev/null)
  case $index in /*) ;; *) index=$root/$index ;; esac
  scratch=$(mktemp "${TMPDIR:-/tmp}/murkwall-index.XXXXXX" 2>/dev/null) || scratch=
  if [ -n "$scratch" ]; then
    { [ -f "$index" ] && cp "$index" "$scratch"; } || rm -f "$scratch"
    if [ -f "$scratch" ] && GIT_INDEX_FILE=$scratch git -C "$root" add -u >/dev/null 2>&1; then
      export GIT_INDEX_FILE=$scratch
    else
      rm -f "$scratch"
      scratch=
    fi
  fi
fi

report=$(cd "$root" && "$engine" --staged --config "$config" 2>&1)
status=$?
[ -n "$scratch" ] && rm -f "$scratch"
[ "$status" -eq 0 ] && exit 0

{
  printf '%s\n' "$report"
  printf 'murkwall: commit blocked — fix the violations above, stage the fixes and commit again (never bypass the gate with --no-verify)\n'
} >&2
exit 2
