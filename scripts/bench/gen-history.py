#!/usr/bin/env python3
"""The generated history of the audit benchmark.

  gen-history.py stream COMMITS FILES NOW   a `git fast-import` stream on standard output: an initial
      commit of FILES source files in 50 modules (plus index files, a few test files, a helper and a
      baseline.json of 400 entries), then COMMITS commits spread over the year before NOW: skewed
      churn, commits of 1 to 25 files, coupled file pairs across modules, a dozen authors with a main
      author per module, a shrinking baseline.json committed every 250 commits. Seeded: the same
      arguments give the same history.
  gen-history.py gate-data REPO   the project's gate data beside it: 200 suppressions (a quarter of
      them for lines that are gone) and 2,000 incident lines plus a garbage line in stats.jsonl.
"""
import hashlib
import json
import random
import sys


def stream(commits, files, now):
    rng = random.Random(20240601)
    out = sys.stdout.buffer
    MODULES = 50
    AUTHORS = ["Ann", "Bob", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal", "Ivy", "Jo", "Kai", "Lu"]

    paths = [f"src/mod{i % MODULES:02d}/file{i:05d}.ts" for i in range(files)]
    by_module = [[p for i, p in enumerate(paths) if i % MODULES == m] for m in range(MODULES)]
    edits = [0] * files
    index_of = {p: i for i, p in enumerate(paths)}
    # Skewed churn: a few files are edited far more often than the rest.
    weights = [1.0 / (1 + (i * 7919) % files) ** 0.8 for i in range(files)]
    cum_weights = []
    total = 0.0
    for w in weights:
        total += w
        cum_weights.append(total)
    # File pairs in different modules that always change together.
    pairs = [(paths[rng.randrange(files)], paths[rng.randrange(files)]) for _ in range(20)]

    def content(i):
        n = i
        lines = [f"// module {paths[i].split('/')[1]} file {n}",
                 "import { helper } from '../shared/helper'",
                 f"export const name{n} = 'file{n}'",
                 f"export function compute{n}(a: number): number {{",
                 "  const doubled = a * 2",
                 "  return helper(doubled)",
                 "}",
                 f"export const arrow{n} = (x: number) => x + 1",
                 f"export interface Shape{n} {{ id: string; size: number }}",
                 f"type Local{n} = {{ value: number }}"]
        lines += [f"const filler{k} = {k} // padding line" for k in range(n % 30)]
        if n % 10 == 0:
            lines.append("// TODO revisit this file")
        if n % 25 == 0:
            lines.append(f"export const loose{n} = JSON.parse('1') as any")
        lines += [f"export const edit{k} = () => {k}" for k in range(edits[i])]
        return ("\n".join(lines) + "\n").encode()

    def baseline(count):
        entries = ",\n".join(f'    "{k:016x}": {{"ruleId": "markers", "file": "{paths[k % files]}"}}' for k in range(count))
        return ('{\n  "version": 1,\n  "generated": "2024-01-01T00:00:00.000Z",\n  "entries": {\n' + entries + "\n  }\n}\n").encode()

    def data(blob):
        out.write(b"data %d\n" % len(blob))
        out.write(blob)
        out.write(b"\n")

    def commit(mark, author, when, message, changes):
        out.write(b"commit refs/heads/main\nmark :%d\n" % mark)
        ident = f"{author} <{author.lower()}@example.com> {when} +0000\n".encode()
        out.write(b"author " + ident + b"committer " + ident)
        data(message.encode())
        if mark > 1:
            out.write(b"from :%d\n" % (mark - 1))
        for path, blob in changes:
            out.write(f"M 100644 inline {path}\n".encode())
            data(blob)

    first = now - 365 * 86400
    initial = [(p, content(i)) for i, p in enumerate(paths)]
    initial += [(f"src/mod{m:02d}/index.ts", f"export * from './file{m:05d}'\n".encode()) for m in range(MODULES)]
    initial += [(f"src/mod{m:02d}/file{m:05d}.test.ts", b"import './x'\n") for m in range(0, MODULES, 5)]
    initial.append(("src/shared/helper.ts", b"export const helper = (a: number) => a\n"))
    initial.append((".murkwall/baseline.json", baseline(400)))
    commit(1, "Ann", first, "initial", initial)

    owner = {m: AUTHORS[m % len(AUTHORS)] for m in range(MODULES)}
    base_count = 400
    for c in range(commits):
        mark = c + 2
        when = first + int((c + 1) * (365 * 86400 - 3600) / commits)
        roll = rng.random()
        if roll < 0.70:
            anchor = rng.choices(range(files), cum_weights=cum_weights)[0]
            module = anchor % MODULES
            touched = {paths[anchor]} | set(rng.sample(by_module[module], min(rng.randint(0, 3), len(by_module[module]))))
        elif roll < 0.85:
            touched = set(rng.choice(pairs))
        elif roll < 0.95:
            touched = set(rng.sample(paths, min(rng.randint(5, 15), files)))
        else:
            touched = set(rng.sample(paths, min(25, files)))
        # The first path in order, not in set order: the set order changes with the hash seed.
        module = index_of[min(touched)] % MODULES
        author = owner[module] if rng.random() < 0.85 else rng.choice(AUTHORS)
        changes = []
        for p in sorted(touched):
            i = index_of[p]
            edits[i] += 1
            changes.append((p, content(i)))
        if c % 250 == 249:
            base_count = max(0, base_count - rng.randint(5, 25))
            changes.append((".murkwall/baseline.json", baseline(base_count)))
        commit(mark, author, when, f"change {c}", changes)


def gate_data(repo):
    entries = []
    for i in range(200):
        path = f"src/mod{i % 50:02d}/file{i:05d}.ts"
        line = f"export const name{i} = 'file{i}'" if i % 4 else "a line that is gone"
        entries.append({"id": "markers", "file": path, "lineHash": hashlib.sha1(line.encode()).hexdigest()})
    with open(f"{repo}/.murkwall/suppressions.json", "w") as f:
        json.dump({"version": 1, "entries": entries}, f, indent=2)
    with open(f"{repo}/.murkwall/stats.jsonl", "w") as f:
        for i in range(2000):
            f.write(json.dumps({"ts": f"2024-05-{1 + i % 28:02d}T10:00:00.000Z", "rule": f"rule-{i % 13}",
                                "model": "m", "project": "bench", "severity": "high"}) + "\n")
        f.write("garbage line\n")


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "stream":
        stream(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) == 3 and sys.argv[1] == "gate-data":
        gate_data(sys.argv[2])
    else:
        sys.exit("usage: gen-history.py stream COMMITS FILES NOW | gate-data REPO")
