# Shared by the agent hook scripts (sourced, not run): finding the murkwall executable without
# starting any process, since a hook runs on every edit and every shell command. POSIX sh.

# Sets `engine` to the murkwall executable: MURKWALL_BIN, else the one of the engine root holding
# the hook script (`hook_script`, its path), else the search path. Fails when there is none.
find_engine() {
  engine=${MURKWALL_BIN:-}
  [ -n "$engine" ] && return 0
  while [ -L "$hook_script" ]; do
    hook_link=$(readlink "$hook_script") || break
    case $hook_link in /*) hook_script=$hook_link ;; *) hook_script=${hook_script%/*}/$hook_link ;; esac
  done
  case $hook_script in */*) engine=${hook_script%/*}/../murkwall ;; *) engine=../murkwall ;; esac
  [ -f "$engine" ] && [ -x "$engine" ] && return 0
  engine=$(command -v murkwall) && [ -n "$engine" ]
}
