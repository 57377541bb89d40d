#!/usr/bin/env bash
# Shared by the agent hook scripts (sourced, not run): finding the murkwall executable without
# starting any process, since a hook runs on every edit and every shell command.

# Sets `engine` to the murkwall executable: MURKWALL_BIN, else the one of the engine root holding
# this script, else the search path. Fails when there is none.
find_engine() {
  engine=${MURKWALL_BIN:-}
  [ -n "$engine" ] && return 0
  local src=${BASH_SOURCE[0]} link dir
  while [ -L "$src" ]; do
    link=$(readlink "$src") || break
    case $link in /*) src=$link ;; *) src=${src%/*}/$link ;; esac
  done
  case $src in */*) dir=${src%/*} ;; *) dir=. ;; esac
  engine=$dir/../murkwall
  [ -f "$engine" ] && [ -x "$engine" ] && return 0
  engine=$(command -v murkwall) && [ -n "$engine" ]
}
