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

# Structural rules need ast-grep: the gate runs the project's own node_modules/.bin/ast-grep. The
# pinned one of the test tools is used when installed; otherwise npm installs the same version once
# into build/demo-tools.
ast_grep_version=0.51.1
ast_grep=""
for candidate in "$PWD/tests/e2e/tools/node_modules/.bin/ast-grep" "$PWD/build/demo-tools/node_modules/.bin/ast-grep"; do
  if [ -x "$candidate" ]; then ast_grep=$candidate; break; fi
done
if [ -z "$ast_grep" ] && command -v npm >/dev/null 2>&1; then
  echo "demo: installing @ast-grep/cli@$ast_grep_version into build/demo-tools (for the structural rules)"
  mkdir -p build/demo-tools
  if npm install --prefix build/demo-tools --no-audit --no-fund --loglevel=error \
       "@ast-grep/cli@$ast_grep_version" >/dev/null; then
    ast_grep="$PWD/build/demo-tools/node_modules/.bin/ast-grep"
  fi
fi
if [ -z "$ast_grep" ]; then
  echo "demo: ast-grep could not be installed (needs npm): the structural rules are skipped" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/murkwall-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/project"
cp -r examples/sample-project/. "$work/project"
rm -rf "$work/project/.murkwall"   # init scaffolds it afresh
export HOME="$work/home" MURKWALL_BIN="$exe"
cd "$work/project"
if [ -n "$ast_grep" ]; then
  # As `npm i -D @ast-grep/cli` would leave it, without a copy per demo run.
  mkdir -p node_modules/.bin
  ln -s "$ast_grep" node_modules/.bin/ast-grep
  printf 'node_modules/\n' > .gitignore
fi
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
