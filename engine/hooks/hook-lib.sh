# Shared by the hook scripts (sourced, not run): finding the murkwall executable without starting
# any process, since a hook runs on every edit and every shell command. POSIX sh.

# Sets `engine` to the murkwall executable, the first of: MURKWALL_BIN; the one of the engine root
# holding the hook script (`hook_script`, its path); the project's node_modules/.bin/murkwall (an
# `npm i -D murkwall`), looked for from `project_root` when the caller knows it, else from the
# current directory up to the work-tree root (the first directory holding `.git`); the search
# path. Fails when there is none.
find_engine() {
  engine=${MURKWALL_BIN:-}
  [ -n "$engine" ] && return 0
  while [ -L "$hook_script" ]; do
    hook_link=$(readlink "$hook_script") || break
    case $hook_link in /*) hook_script=$hook_link ;; *) hook_script=${hook_script%/*}/$hook_link ;; esac
  done
  case $hook_script in */*) engine=${hook_script%/*}/../murkwall ;; *) engine=../murkwall ;; esac
  [ -f "$engine" ] && [ -x "$engine" ] && return 0
  find_npm_engine && return 0
  engine=$(command -v murkwall) && [ -n "$engine" ]
}

# Sets `engine` to node_modules/.bin/murkwall of `project_root` (when set), else of the current
# directory or the nearest ancestor up to the work-tree root. Fails when there is none.
find_npm_engine() {
  npm_dir=${project_root:-${PWD:-}}
  while [ -n "$npm_dir" ]; do
    engine=$npm_dir/node_modules/.bin/murkwall
    [ -f "$engine" ] && [ -x "$engine" ] && return 0
    [ -n "${project_root:-}" ] && break
    [ -e "$npm_dir/.git" ] && break
    case $npm_dir in */*) npm_dir=${npm_dir%/*} ;; *) break ;; esac
  done
  engine=
  return 1
}

# Sets `root` to the work-tree root of the repository a git hook runs for, and `git_dir` to its
# absolute git directory (either empty when git cannot say). With GIT_DIR set and no work tree
# given (GIT_WORK_TREE, core.worktree), git takes the current directory for the work tree, which
# in a subdirectory is wrong: the project is then found from the git directory (its parent, or a
# linked work tree's). Starts git.
find_project_root() {
  git_dir=$(git rev-parse --absolute-git-dir 2>/dev/null) || git_dir=
  root=$(git rev-parse --show-toplevel 2>/dev/null) || root=
  if [ -n "${GIT_DIR:-}" ] && [ -z "${GIT_WORK_TREE:-}" ] && [ -z "$(git config core.worktree 2>/dev/null)" ]; then
    case $git_dir in
      */.git) root=${git_dir%/.git} ;;
      */.git/worktrees/*) read -r root 2>/dev/null <"$git_dir/gitdir" && root=${root%/.git} || root= ;;
    esac
  fi
}
