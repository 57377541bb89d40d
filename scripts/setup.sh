#!/usr/bin/env bash
# Installs what building and testing murkwall needs on a Debian 12 machine: the C++ toolchain and
# libraries from Debian's packages. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config git ccache libpcre2-dev nlohmann-json3-dev libtomlplusplus-dev
          libfmt-dev libssl-dev libgtest-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The end-to-end tests run the real external checkers, installed from the npm registry.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
