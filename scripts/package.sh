#!/usr/bin/env bash
# Builds the Debian package of murkwall with CPack.
#
#   scripts/package.sh [--no-build] [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR (default build/) is configured as a Release build without tests when it is not
# configured yet; the executables are then built there, unless --no-build says they are already
# up to date (the end-to-end test says so: it runs under ctest, after the build, and must not start
# a second build in the same directory). CPack writes murkwall_<version>_<arch>.deb into OUT_DIR
# (default: BUILD_DIR), keeping its staging files under OUT_DIR/_CPack_Packages, so two runs with
# different OUT_DIRs never meet. Prints the package's path as the last line.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi
build_dir=${1:-build}
out_dir=${2:-$build_dir}

# dpkg-shlibdeps (dpkg-dev) lists the shared libraries the package depends on.
if ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
  echo "package: installing dpkg-dev (dpkg-shlibdeps)"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq dpkg-dev >/dev/null
fi

if [ "$build" = 1 ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    scripts/setup.sh
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURKWALL_TESTS=OFF >/dev/null
  elif ! grep -q '^MURKWALL_DPKG_SHLIBDEPS:FILEPATH=/' "$build_dir/CMakeCache.txt"; then
    # Configured before dpkg-shlibdeps was there: look again, so the package lists its libraries.
    cmake -U MURKWALL_DPKG_SHLIBDEPS "$build_dir" >/dev/null
  fi
  cmake --build "$build_dir" --target murkwall seeptrap
fi

if [ ! -f "$build_dir/CPackConfig.cmake" ]; then
  echo "package: $build_dir is not a configured murkwall build directory" >&2
  exit 1
fi
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd -P)
log="$out_dir/cpack.log"
if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$out_dir" >"$log" 2>&1; then
  cat "$log" >&2
  echo "package: cpack failed" >&2
  exit 1
fi
deb=$(ls -t "$out_dir"/murkwall_*.deb | head -n 1)
echo "$deb"
