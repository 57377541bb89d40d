#!/usr/bin/env bash
# The main job on the bundled sample project: build, show the help, then gate a real commit of the
# sample project in a scratch git repository: a violating file is blocked, a clean one passes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exe="$PWD/build/murkwall"

"$exe" --help
echo

work=$(mktemp -d "${TMPDIR:-/tmp}/murkwall-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r examples/sample-project/. "$work"
cd "$work"
git init -q
git -c user.name=demo -c user.email=demo@example.com commit -q --allow-empty -m "empty start"
git add -A

echo "\$ murkwall --staged --config .murkwall/config.toml   (clean sample project)"
"$exe" --staged --config .murkwall/config.toml && echo "-> exit 0: the commit may pass"
echo

cat > src/todo.ts <<'TS'
export function load(): string {
  // TODO: implement later
  return "placeholder";
}
TS
git add src/todo.ts
echo "\$ murkwall --staged --config .murkwall/config.toml   (a stub staged)"
set +e
"$exe" --staged --config .murkwall/config.toml
status=$?
set -e
echo "-> exit $status: the commit is blocked"
[ "$status" -eq 1 ]
