#!/usr/bin/env bash
# Builds the npm packages of murkwall, laid out as the npm-distributed native tools are: a small main
# package `murkwall` (a node launcher, bin `murkwall`) with optional dependencies on per-platform
# packages, which npm selects by their "os", "cpu" and "libc" fields. Each platform package is an
# engine root: the stripped executable with the hook scripts, skills, rules and bin/seeptrap.
# Only this machine's platform (linux-x64) is built; the launcher's table and the main package's
# optional dependencies name the platforms that exist.
#
#   scripts/npm-package.sh [--no-build] [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR (default build/) is configured and built as scripts/package.sh does (--no-build: the
# executables there are up to date). Writes murkwall-<version>.tgz and murkwall-linux-x64-<version>.tgz
# (the package @murkwall/linux-x64) into OUT_DIR (default: BUILD_DIR) and prints their paths, the
# main package last. The version is the project's (CMakeLists.txt), as the build recorded it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi
build_dir=${1:-build}
out_dir=${2:-$build_dir}

if ! command -v npm >/dev/null 2>&1; then
  echo "npm-package: npm not found (install Node.js and npm)" >&2
  exit 1
fi

case "$(uname -s)-$(uname -m)" in
  Linux-x86_64) os=linux cpu=x64 libc=glibc ;;
  *) echo "npm-package: only the linux-x64 package is built here, not $(uname -s)-$(uname -m)" >&2; exit 1 ;;
esac
platform_name="@murkwall/$os-$cpu"

if [ "$build" = 1 ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    scripts/setup.sh
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURKWALL_TESTS=OFF >/dev/null
  fi
  cmake --build "$build_dir" --target murkwall seeptrap
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [ -z "$version" ] || [ ! -x "$build_dir/murkwall" ]; then
  echo "npm-package: $build_dir is not a built murkwall build directory" >&2
  exit 1
fi

mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd -P)
stage=$(mktemp -d "${TMPDIR:-/tmp}/murkwall-npm.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# The platform package: the installed engine root (the install rules strip the executables).
cmake --install "$build_dir" --prefix "$stage/prefix" --strip >"$stage/install.log" 2>&1 ||
  { cat "$stage/install.log" >&2; echo "npm-package: cmake --install failed" >&2; exit 1; }
platform_dir=$stage/platform
mkdir -p "$platform_dir"
cp -a "$stage/prefix/lib/murkwall/." "$platform_dir/"
sed -e "s|@NAME@|$platform_name|g" -e "s|@VERSION@|$version|g" -e "s|@OS@|$os|g" -e "s|@CPU@|$cpu|g" \
    -e "s|@LIBC@|$libc|g" packaging/npm/platform/package.json.in >"$platform_dir/package.json"

# The main package: launcher, README and the optional dependencies, all at this version.
main_dir=$stage/main
mkdir -p "$main_dir/bin"
cp packaging/npm/murkwall/bin/murkwall "$main_dir/bin/murkwall"
chmod 755 "$main_dir/bin/murkwall"
cp packaging/npm/murkwall/README.md "$main_dir/README.md"
deps="    \"$platform_name\": \"$version\""
sed -e "s|@VERSION@|$version|g" -e "s|@OPTIONAL_DEPENDENCIES@|$deps|" \
    packaging/npm/murkwall/package.json.in >"$main_dir/package.json"

# npm pack leaves some names out (.gitignore, .npmrc, node_modules, ...): every staged file must be
# in the tarball, or an engine root would ship incomplete.
pack() {
  local dir=$1 tarball=$2
  (cd "$dir" && npm pack --silent --pack-destination "$out_dir" >/dev/null)
  [ -f "$out_dir/$tarball" ] || { echo "npm-package: npm pack did not write $tarball" >&2; exit 1; }
  local missing
  missing=$(comm -23 <(cd "$dir" && find . -type f | sed 's|^\./|package/|' | sort) \
                     <(tar -tzf "$out_dir/$tarball" | sort))
  if [ -n "$missing" ]; then
    echo "npm-package: npm pack left out of $tarball:" >&2
    echo "$missing" >&2
    exit 1
  fi
  echo "$out_dir/$tarball"
}
pack "$platform_dir" "murkwall-$os-$cpu-$version.tgz"
pack "$main_dir" "murkwall-$version.tgz"
