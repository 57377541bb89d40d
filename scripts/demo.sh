#!/usr/bin/env bash
# The main job on the bundled sample project: build, show the help, then turn a scratch copy of the
# sample project into a gated repository with `murkwall init` and commit through the installed hook:
# a violating commit is refused with the report, a clean commit passes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh murkwall
exe="$PWD/build/murkwall"

"$exe" --help
echo

work=$(mktemp -d "${TMPDIR:-/tmp}/murkwall-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/project"
cp -r examples/sample-project/. "$work/project"
rm -rf "$work/project/.murkwall"   # init scaffolds it afresh
export HOME="$work/home" MURKWALL_BIN="$exe"
cd "$work/project"
git init -q
git config user.name demo
git config user.email demo@example.com

echo "\$ murkwall init"
"$exe" init
git add -A
git commit -q -m "Start: gated by murkwall"
echo

cat > src/todo.ts <<'TS'
export function load(): string {
  // TODO: implement later
  return "placeholder";
}
TS
git add src/todo.ts
echo "\$ git commit -m 'Add loader'   (a stub)"
if git commit -q -m "Add loader"; then
  echo "unexpected: the violating commit passed" >&2
  exit 1
fi
echo "-> refused by the pre-commit hook"
echo

cat > src/todo.ts <<'TS'
export function load(): string {
  return "loaded";
}
TS
git add src/todo.ts
echo "\$ git commit -m 'Add loader'   (fixed)"
git commit -q -m "Add loader"
echo "-> committed: $(git log --oneline -1)"
echo
echo "\$ murkwall stats"
"$exe" stats
