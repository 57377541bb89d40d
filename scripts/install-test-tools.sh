#!/usr/bin/env bash
# Installs the pinned external checkers (typescript, type-coverage, knip, jscpd, dependency-cruiser,
# ast-grep) and git hook managers (husky, lefthook) that the end-to-end tests run, into
# tests/e2e/tools/node_modules (and knip 6 into tests/e2e/tools-knip6/node_modules), and the
# pre-commit framework from Debian (`pre-commit`) when it is missing. Runs `npm ci` only when node_modules is missing or was installed from another
# package-lock.json, so calling it before every test run costs nothing once the tools are in place.
set -euo pipefail
cd "$(dirname "$0")/../tests/e2e/tools"

if ! command -v pre-commit >/dev/null 2>&1; then
  echo "install-test-tools: apt-get install pre-commit"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq pre-commit >/dev/null
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "install-test-tools: npm not found; the checker end-to-end tests need Node.js and npm" >&2
  exit 1
fi

# npm ci in the current directory unless node_modules was installed from this package-lock.json.
install_here() {
  local stamp=node_modules/.murkwall-lock.sha256 want have
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  have=$(cat "$stamp" 2>/dev/null || true)
  if [ -x node_modules/.bin/tsc ] && [ "$want" = "$have" ]; then
    return 0
  fi
  echo "install-test-tools: npm ci in tests/e2e/$(basename "$PWD")"
  # lefthook's install script runs `lefthook install` in the directory npm was started from, which
  # would put its hooks (and a lefthook.yml) into this repository; it skips that under CI unless
  # LEFTHOOK asks for it.
  CI=true LEFTHOOK=0 SKIP_INSTALL_SIMPLE_GIT_HOOKS=1 npm ci --no-audit --no-fund --loglevel=error
  printf '%s\n' "$want" > "$stamp"
}

install_here
# knip 6 in a directory of its own, beside the pinned knip 5.
cd ../tools-knip6
install_here
