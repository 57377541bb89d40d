#!/usr/bin/env python3
"""Benchmarks of the commit gate: every headline figure in one run, in one final table.

Sections (run in this order; --only picks some):
  scan    a full scan with every built-in rule pack over ~70 MB of real TypeScript and JavaScript from
          pinned npm packages, as `murkwall baseline` and as the scan stage alone, against ripgrep in
          PCRE2 mode (`rg -P`) with the same patterns over the same files;
  file    a `--file` run on one typical file of that corpus, every built-in pack on (goal 1.2x) and with the
          three packs `init` selects, against `git rev-parse --show-toplevel`;
  commit  the commit tier: a staged gate run of the bundled sample project with all seven checkers
          (tsc, type-coverage, knip, jscpd, depcruise, seeptrap, diff-shape) run by the pinned tools
          of tests/e2e/tools, cold (no cache directory, no tsc build info) and warm (after a run);
  tools   in the same project: each checker alone (warm; tsc cold too), and the gate without checkers;
  audit   the audit over a generated history of 5,000 commits and 5,000 files;
  hooks   in a generated repository (--repo-files, default 7,800 files, every built-in pack on): the
          agent edit hook end to end (the agent's JSON piped into <engine>/hooks/edit-hook.sh) without
          AST rules against `git rev-parse --show-toplevel` (goal 1.5x), and with the shipped AST rules
          and the pinned ast-grep against `git rev-parse` plus one `ast-grep scan` of the same file
          with the same rules run by hand (goal 1.3x); the commit hook on a shell command that is not
          a commit against `bash -c true` (goal 1.2x); `--file` against `git rev-parse` (goal 1.2x; and
          with the three packs `init` selects, for the cost of the other packs);
          `--version` against `git --version` (goal 1x); git processes started by one run of each;
  staged  in that repository: the staged gate over 20 staged files (commit tier, no checkers, no AST
          rules) against the git work it cannot avoid: `git diff --cached --raw -z` and the staged
          blobs it names read by one `git cat-file --batch` (goal 1.5x); git processes of one staged run;
  range   `--range <base>..<head>` over the same 20-file diff next to `--staged` (skipped, with a
          note, when the executable does not know --range);
  ast     in that repository: the gate with the shipped AST rules and the pinned ast-grep against one shell
          running the gate without AST rules, then `ast-grep scan` alone with the same rules over the same
          files (goal 1.2x each): --staged over the 20 staged files, quiet and with a background load of
          two spinning processes; --file on one file; the full scan (`baseline --update`); with
          --ast-corpus npm, --file and the full scan run on ~140 MB of real npm package sources instead;
  agent   in that repository: the commit hook as installed (`<engine>/hooks/commit-hook.sh`; the
          engine run directly beside it) on `ls -la` against `bash -c true` (goal 1.2x), and on
          `git add -A && git commit` with the 20 files unstaged against the staged gate alone over them
          staged (goal 1.5x), beside `git add -A` alone on a copy of that index (the staging the hook
          replays); git processes of one run of each;
  memory  peak memory of `--file`, the edit hook and the staged gate (no AST rules) in generated
          repositories of two sizes (--memory-sizes, default 1000,8000 files), side by side.
  bounds  hostile sizes, one round each (with --before: the older executable beside it): a staged
          run over a 200 MB suppressions file, one over a 200 MB baseline.json, `stats` over a
          200 MB stats.jsonl, `--file` on a 2 GB sparse file (all NUL), a staged run over that file staged
          (in a repository of its own) and a staged run whose knip
          prints 1 GB of JSON within its deadline; wall time and peak memory of each.
  replay  real repositories (--replay-repos, default redux,tanstack-query), cloned from the local
          mirrors (/work/.mirror, MURKWALL_BENCH_MIRRORS), their dependencies installed once with
          their own package manager and kept (later set-ups need no network; TanStack's pnpm 11
          pin needs Node 22, so a pnpm on PATH, e.g. `npm i -g pnpm@10`, installs it instead): the last
          --replay-commits (default 10) commits that change a file the gate checks replayed through
          `--staged` with the checkers their `init` enables (init run once, on the newest commit),
          each commit's tree staged on its parent: per-checker and total seconds cold (first
          commit, no cache directory), warm (each next commit), a retry of the same tree, and each
          enabled tool run by hand on that tree (warm, its own cache files; tsc on the tsconfigs the
          gate picks for the commit's files); the findings of the retry must equal those of the run
          before it.
Commands of a section run interleaved, one of each per round, so that a busy machine disturbs them
alike. The table gives the median and best wall time, the median CPU time (user + system, children
included), the peak resident memory (the largest of the command and its children), the median page faults
(minor and major, children included: memory first touched, which a busy machine does not blur), the exit statuses
seen and, where a command has a peer, the ratio to the peer (of the medians, or of the peak memory in
the memory section) with its goal, and the ratio of the median CPU times. With --before, every command that runs murkwall also runs with the
older executable and its engine root, interleaved, and the table adds the ratio now/before.

Usage: scripts/bench.py [--only LIST] [--runs N] [--exe PATH] [--before PATH] [--verify]
                        [--per-pattern] [--commits N] [--files N] [--days N] [--repo-files N]
                        [--memory-sizes N,M] [--ast-corpus KIND]
  --only LIST         comma-separated sections to run (default: all of them)
  --runs N            rounds per section (default 5; the quick commands of file and hooks run 4 times
                      as many)
  --exe PATH          the murkwall executable measured; its directory is its engine root (default
                      build/murkwall, built first with `cmake --build build --target murkwall`)
  --before PATH       an older murkwall executable (its directory is its engine root) run beside
                      every murkwall command, for the ratio now/before
  --verify            scan: also prove the scan's result equal to matching each rule on each line alone
  --per-pattern       scan: also time ripgrep once per pattern (one process per rule, summed; one round)
  --commits N         audit: commits after the initial one (default 5000)
  --files N           audit: source files in the initial commit (default 5000)
  --days N            audit: the audit window (default 90)
  --repo-files N      hooks, staged, range: files of the generated repository (default 7800)
  --ast-corpus KIND   ast: where --file and the full scan run: "generated" (the generated repository,
                      default) or "npm" (real package sources, fetched once with npm)
  --memory-sizes N,M  memory: the two repository sizes (default 1000,8000)
  --replay-repos LIST replay: the repositories (redux, tanstack-query)
  --replay-commits N  replay: commits replayed per repository (default 10)
The helper programs (scripts/bench/*.cpp) are CMake targets outside the default build (bench_helpers,
cmake/bench.cmake), built by this script into build/bench/. The benchmark's configurations and the
ripgrep patterns come from the built-in catalogue as the core library holds it (bench_packs).
Environment: MURKWALL_BENCH_DIR (default /tmp/murkwall-bench) holds everything generated: npm
packages and the corpus, the sample project's copy, the generated repositories and history, the last
output of every timed command (logs/).
"""
from __future__ import annotations

import argparse
import atexit
import collections
import concurrent.futures
import dataclasses
import datetime
import hashlib
import json
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
import tomllib
from pathlib import Path
from typing import Callable, Optional

ROOT = Path(__file__).resolve().parent.parent
SCRIPTS = ROOT / "scripts" / "bench"
BUILD = ROOT / "build"
# Stand-ins in a command's arguments, environment and input for the executable measured and its
# engine root: a command that holds one also runs with the --before executable.
EXE = "@EXE@"
ENGINE = "@ENGINE@"


class BenchError(Exception):
    """A failure that ends the benchmark with a message."""


def log(message: str) -> None:
    print(f"bench: {message}", file=sys.stderr, flush=True)


def run(argv, cwd=None, env=None, check=True, capture=True, stdin=None, input_text=None) -> subprocess.CompletedProcess:
    """Runs a set-up command (untimed); a failure ends the benchmark with its output."""
    done = subprocess.run([str(a) for a in argv], cwd=cwd, env=env, text=True, input=input_text,
                          stdin=stdin if input_text is None else None,
                          stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                          stderr=subprocess.PIPE if capture else subprocess.DEVNULL)
    if check and done.returncode != 0:
        detail = (done.stderr or "").strip()[-2000:] if capture else ""
        raise BenchError(f"{' '.join(str(a) for a in argv)} failed ({done.returncode}){': ' + detail if detail else ''}")
    return done


# --- what is measured --------------------------------------------------------------------------

@dataclasses.dataclass
class Cmd:
    """One timed command. `peer` names the command of the same group whose figure this one's is
    divided by (`ratio`: "wall" for the medians of wall time, "rss" for the peak memory), `goal` the
    ratio aimed at. `env` entries override the benchmark's environment (None removes a variable);
    `stdin` is a file given as standard input. `prepare` and `after` run untimed before and after
    each run, with the command. `before` says whether the command also runs with the --before
    executable when it names EXE or ENGINE."""
    key: str
    label: str
    argv: list
    cwd: Path
    peer: Optional[str] = None
    goal: Optional[float] = None
    ratio: str = "wall"
    stdin: Optional[Path] = None
    env: dict = dataclasses.field(default_factory=dict)
    prepare: Optional[Callable[["Cmd"], None]] = None
    after: Optional[Callable[["Cmd"], None]] = None
    before: bool = True
    origin: Optional[str] = None  # for a --before copy: the key of the command it copies

    def names_engine(self) -> bool:
        texts = [str(a) for a in self.argv] + [str(v) for v in self.env.values() if v is not None]
        return any(EXE in t or ENGINE in t for t in texts)

    def for_engine(self, exe: Path, engine: Path, suffix: str = "") -> "Cmd":
        def sub(text):
            return None if text is None else str(text).replace(EXE, str(exe)).replace(ENGINE, str(engine))
        return dataclasses.replace(self, key=self.key + suffix, argv=[sub(a) for a in self.argv],
                                   env={k: sub(v) for k, v in self.env.items()},
                                   peer=(self.peer + suffix if self.peer and suffix else self.peer),
                                   label=self.label + (" [before]" if suffix else ""),
                                   origin=self.key if suffix else None)


@dataclasses.dataclass
class Group:
    """Commands compared with each other: every one runs once per round, in the order given."""
    commands: list
    rounds: int


@dataclasses.dataclass
class Section:
    """A section of the benchmark: `setup` prepares what its commands need and returns it; `groups`
    declares the commands compared side by side; `finish` adds notes after the timing."""
    name: str
    needs: tuple  # programs installed with apt-get when missing: "rg", "npm"
    setup: Callable
    groups: Callable
    finish: Optional[Callable] = None


@dataclasses.dataclass
class Result:
    cmd: Cmd
    section: str
    rounds: int
    walls: list = dataclasses.field(default_factory=list)
    cpus: list = dataclasses.field(default_factory=list)
    rss_kb: int = 0
    faults: list = dataclasses.field(default_factory=list)
    codes: set = dataclasses.field(default_factory=set)

    @property
    def median(self) -> float:
        return statistics.median(self.walls)

    def figure(self, kind: str) -> float:
        return self.median if kind == "wall" else float(self.rss_kb)


# --- the benchmark -----------------------------------------------------------------------------

class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.dir = Path(os.environ.get("MURKWALL_BENCH_DIR") or "/tmp/murkwall-bench")
        self.logs = self.dir / "logs"
        self.home = self.dir / "home"
        self.empty_engine = self.dir / "empty-engine"
        for d in (self.logs, self.home, self.empty_engine):
            d.mkdir(parents=True, exist_ok=True)
        self.exe = Path(opts.exe).resolve() if opts.exe else BUILD / "murkwall"
        self.engine = self.exe.parent
        self.before = Path(opts.before).resolve() if opts.before else None
        self.results: dict[str, Result] = {}
        self.order: list[str] = []
        self.notes: dict[str, list] = collections.defaultdict(list)
        self.real_git = shutil.which("git")
        if not self.real_git:
            raise BenchError("git not found")
        # Nothing of the caller's murkwall or git set-up reaches the commands measured.
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("MURKWALL_", "GIT_")) and k not in ("SEEPTRAP_BIN", "CLAUDE_PROJECT_DIR")}
        self.env["HOME"] = str(self.home)
        self.shared: dict = {}

    def note(self, section: str, text: str) -> None:
        self.notes[section].append(text)

    # -- build and tools --

    def build(self) -> None:
        targets = ["bench_helpers"] + (["murkwall"] if not self.opts.exe else [])
        log(f"building {', '.join(targets)} in {BUILD}")
        logfile = self.dir / "build.log"
        with open(logfile, "w") as out:
            steps = []
            if not (BUILD / "CMakeCache.txt").exists():
                steps.append(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
            else:
                # Picks up cmake/bench.cmake in a build directory configured before it existed.
                steps.append(["cmake", BUILD])
            steps.append(["cmake", "--build", BUILD, "-j2"] + [x for t in targets for x in ("--target", t)])
            for step in steps:
                if subprocess.run([str(a) for a in step], stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                    tail = logfile.read_text(errors="replace").splitlines()[-20:]
                    raise BenchError("build failed (log: %s):\n%s" % (logfile, "\n".join(tail)))
        self.bin = BUILD / "bench"
        self.timer = self.bin / "bench_timer"
        for exe in [self.exe] + ([self.before] if self.before else []):
            if not os.access(exe, os.X_OK):
                raise BenchError(f"{exe} is not an executable")

    def ensure_programs(self, needs) -> None:
        packages = {"rg": "ripgrep", "npm": "npm"}
        missing = [packages[n] for n in needs if not shutil.which(n)]
        if not missing:
            return
        log(f"installing {' '.join(missing)}")
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        run(sudo + ["apt-get", "update", "-qq"])
        run(sudo + ["apt-get", "install", "-y", "-qq"] + missing,
            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))

    def pack_names(self) -> dict:
        """The built-in packs by kind ("baseline", "stack", "ux"), as the core library lists them."""
        if "packs" not in self.shared:
            names = collections.defaultdict(list)
            for line in run([self.bin / "bench_packs", "names"]).stdout.splitlines():
                kind, name = line.split(" ", 1)
                names[kind].append(name)
            self.shared["packs"] = names
        return self.shared["packs"]

    def all_packs_config(self, exts) -> str:
        """A configuration with every built-in pack and UX sub-module on, no checkers."""
        packs = self.pack_names()
        q = lambda names: ", ".join(json.dumps(n) for n in names)
        lines = ['roots = ["src"]', f"exts = [{q(exts)}]", 'skipDirs = ["node_modules"]',
                 f"baseline = [{q(packs['baseline'])}]", f"stack = [{q(packs['stack'])}]", "", "[ux]"]
        lines += [f"{json.dumps(n)} = true" for n in packs["ux"]]
        return "\n".join(lines) + "\n"

    def init_packs_config(self, exts) -> str:
        """A configuration with the three baseline packs `init` selects, no checkers: the every-pack
        configuration's peer, for the cost of the packs beyond them."""
        lines = ['roots = ["src"]', f"exts = [{', '.join(json.dumps(e) for e in exts)}]", 'skipDirs = ["node_modules"]',
                 'baseline = ["no-stubs", "ts-suppress", "as-any"]']
        return "\n".join(lines) + "\n"

    def test_tools(self) -> Path:
        """The pinned npm tools: the end-to-end tests' copy when scripts/install-test-tools.sh has
        installed the current lock file, else a copy of our own (nothing is installed inside the
        source tree). Returns their node_modules/.bin."""
        if "tools" in self.shared:
            return self.shared["tools"]
        pinned = ROOT / "tests" / "e2e" / "tools"
        own = self.dir / "tools"
        want = hashlib.sha256((pinned / "package-lock.json").read_bytes()).hexdigest()

        def installed(d: Path) -> bool:
            stamp = d / "node_modules" / ".murkwall-lock.sha256"
            return (d / "node_modules/.bin/tsc").exists() and stamp.exists() and stamp.read_text().strip() == want

        if installed(pinned):
            chosen = pinned
        else:
            if not installed(own):
                log(f"installing the pinned checkers (npm ci) in {own}")
                shutil.rmtree(own, ignore_errors=True)
                own.mkdir(parents=True)
                for f in ("package.json", "package-lock.json"):
                    shutil.copy(pinned / f, own / f)
                run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=own)
                (own / "node_modules" / ".murkwall-lock.sha256").write_text(want + "\n")
            chosen = own
        self.shared["tools"] = chosen / "node_modules" / ".bin"
        return self.shared["tools"]

    # -- timing --

    def expand(self, group: Group) -> list:
        """The group's commands for the measured executable, each followed by its --before copy."""
        out = []
        for cmd in group.commands:
            out.append(cmd.for_engine(self.exe, self.engine))
            if self.before and cmd.before and cmd.names_engine():
                out.append(cmd.for_engine(self.before, self.before.parent, "~before"))
        return out

    def env_for(self, cmd: Cmd) -> dict:
        env = dict(self.env)
        for k, v in cmd.env.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def time_once(self, cmd: Cmd):
        argv = [str(self.timer), "-C", str(cmd.cwd), "-i", str(cmd.stdin or "/dev/null"),
                "-o", str(self.logs / f"{cmd.key}.out"), "-e", str(self.logs / f"{cmd.key}.err"), "--"]
        done = subprocess.run(argv + [str(a) for a in cmd.argv], env=self.env_for(cmd), text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise BenchError(f"could not time {cmd.key} ({cmd.argv[0]}): {done.stderr.strip()}")
        wall, rss, user, system, status, faults = done.stdout.split()
        return float(wall), int(rss), float(user) + float(system), int(status), int(faults)

    def run_group(self, section: str, group: Group) -> None:
        cmds = self.expand(group)
        for cmd in cmds:
            self.results[cmd.key] = Result(cmd, section, group.rounds)
            self.order.append(cmd.key)
        log(f"timing {group.rounds} round(s) of: {', '.join(c.key for c in cmds)}")
        for round_no in range(group.rounds):
            if group.rounds > 1:
                log(f"  round {round_no + 1}/{group.rounds}")
            for cmd in cmds:
                if cmd.prepare:
                    cmd.prepare(cmd)
                wall, rss, cpu, status, faults = self.time_once(cmd)
                res = self.results[cmd.key]
                res.walls.append(wall)
                res.cpus.append(cpu)
                res.rss_kb = max(res.rss_kb, rss)
                res.faults.append(faults)
                res.codes.add(status)
                if cmd.after:
                    cmd.after(cmd)

    def git_calls(self, cmd: Cmd) -> collections.Counter:
        """git processes started by one run of the command (by subcommand), through a `git` first on
        the search path that logs each start and runs the real one."""
        shim = self.dir / "git-shim"
        shim.mkdir(exist_ok=True)
        (shim / "git").write_text(f'#!/bin/sh\nprintf \'%s\\n\' "$*" >>"$MURKWALL_BENCH_GIT_LOG"\n'
                                  f'exec {self.real_git} "$@"\n')
        (shim / "git").chmod(0o755)
        calls = self.dir / "git-calls.txt"
        calls.unlink(missing_ok=True)
        env = self.env_for(cmd)
        env["PATH"] = f"{shim}:{env.get('PATH', '')}"
        env["MURKWALL_BENCH_GIT_LOG"] = str(calls)
        with open(cmd.stdin or os.devnull) as stdin:
            subprocess.run([str(a) for a in cmd.argv], cwd=cmd.cwd, env=env, stdin=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts = collections.Counter()
        for line in calls.read_text().splitlines() if calls.exists() else []:
            words = line.split()
            i = 0
            # Global options before the subcommand, with and without a value.
            while i < len(words) and words[i].startswith("-"):
                i += 2 if words[i] in ("-C", "-c", "--git-dir", "--work-tree", "--namespace") else 1
            counts[words[i] if i < len(words) else "(none)"] += 1
        return counts

    def git_calls_note(self, section: str, label: str, cmd: Cmd) -> None:
        variants = [("", cmd.for_engine(self.exe, self.engine))]
        if self.before and cmd.before and cmd.names_engine():
            variants.append((" [before]", cmd.for_engine(self.before, self.before.parent, "~before")))
        for suffix, c in variants:
            counts = self.git_calls(c)
            detail = ", ".join(f"{name} {n}" for name, n in sorted(counts.items()))
            self.note(section, f"git processes, one run of {label}{suffix}: {sum(counts.values())}"
                      f"{' (' + detail + ')' if detail else ''}")

    # -- report --

    def report(self, sections, load_start: str) -> None:
        head = run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], check=False).stdout.strip() or "?"
        dirty = run(["git", "-C", ROOT, "diff", "--quiet", "HEAD"], check=False).returncode != 0
        print()
        print(f"murkwall {head}{' (modified tree)' if dirty else ''}, "
              f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M UTC}")
        print(f"executable: {self.exe} (engine root {self.engine})"
              + (f"; before: {self.before} (engine root {self.before.parent})" if self.before else ""))
        print(f"machine: {os.cpu_count()} cores, load average {load_start} at the start, "
              f"{' '.join(Path('/proc/loadavg').read_text().split()[:3])} at the end")
        for name in [s.name for s in sections] + ["checkers"]:
            if self.notes.get(name):
                print(f"\n== {name}")
                for text in self.notes[name]:
                    print(text)
        print()
        header = (f"{'section':<7} {'key':<22} {'command':<58} {'median wall':>11} {'best wall':>10} "
                  f"{'CPU':>9} {'peak RSS':>9} {'faults':>6} {'runs':>4} {'exit':>4}  ratio to peer (goal)")
        if self.before:
            header += " | now/before"
        print(header)
        for key in self.order:
            r = self.results[key]
            cmd = r.cmd
            ratio = ""
            # A --before copy is set against its peer's --before copy, or against the peer itself
            # when that one does not run murkwall.
            peer_key = cmd.peer if cmd.peer in self.results else (cmd.peer or "").removesuffix("~before")
            if cmd.peer and peer_key in self.results:
                peer = self.results[peer_key]
                value = r.figure(cmd.ratio) / peer.figure(cmd.ratio) if peer.figure(cmd.ratio) > 0 else math.nan
                what = "" if cmd.ratio == "wall" else " peak RSS"
                ratio = f"{value:.2f}×{what} {peer_key}"
                if cmd.ratio == "wall" and statistics.median(peer.cpus) > 0:
                    # On a busy machine the CPU times say more than the wall times.
                    ratio += f" (CPU {statistics.median(r.cpus) / statistics.median(peer.cpus):.2f}×)"
                if cmd.goal is not None:
                    ratio += f" (goal ≤ {cmd.goal:g}×: {'met' if value <= cmd.goal else 'missed'})"
            versus = ""
            old = self.results.get(key + "~before")
            if old:
                base = old.figure(cmd.ratio)
                versus = f"{r.figure(cmd.ratio) / base:.2f}×" if base > 0 else "-"
                versus += "" if cmd.ratio == "wall" else " peak RSS"
            codes = ",".join(str(c) for c in sorted(r.codes))
            line = (f"{r.section:<7} {key:<22} {cmd.label[:58]:<58} {fmt_time(r.median):>11} {fmt_time(min(r.walls)):>10} "
                    f"{fmt_time(statistics.median(r.cpus)):>9} {r.rss_kb / 1024:>6.1f} MB {statistics.median(r.faults):>6.0f} "
                    f"{r.rounds:>4} {codes:>4}  {ratio}")
            if self.before:
                line += f" | {versus}"
            print(line.rstrip())
        print(f"(the last run of each command left its output in {self.logs}/<key>.out and .err)")


def fmt_time(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.3f} s"


# --- scan and file: the npm corpus -------------------------------------------------------------
# npm packages of real TS/JS, pinned so that every run scans the same bytes.
CORPUS_PACKAGES = ["typescript@5.9.3", "three@0.170.0", "rxjs@7.8.1", "lodash@4.17.21", "@angular/core@18.2.0",
                   "@mui/material@5.16.7"]
CORPUS_EXTS = [".ts", ".tsx", ".js", ".jsx", ".mjs"]
CORPUS_MIN_BYTES = 50 * 1000 * 1000


def corpus(b: Bench, packages: list = CORPUS_PACKAGES, name: str = "repo", min_bytes: int = CORPUS_MIN_BYTES) -> dict:
    """The packages' TS/JS sources laid out under src/ of the git repository b.dir/<name> (the
    packages themselves in b.dir/npm, or npm-<name> for another list)."""
    key = "corpus" if name == "repo" else f"corpus-{name}"
    if key in b.shared:
        return b.shared[key]
    npm_dir, repo = b.dir / ("npm" if name == "repo" else f"npm-{name}"), b.dir / name
    stamp = " ".join(packages)

    def complete(d: Path) -> bool:
        return (d / ".complete").exists() and (d / ".complete").read_text().strip() == stamp

    if not complete(repo):
        if not complete(npm_dir):
            log(f"fetching {stamp}")
            shutil.rmtree(npm_dir, ignore_errors=True)
            npm_dir.mkdir(parents=True)
            (npm_dir / "package.json").write_text('{"name":"murkwall-bench-corpus","private":true}\n')
            run(["npm", "install", "--no-audit", "--no-fund", "--ignore-scripts", "--loglevel=error"] + packages,
                cwd=npm_dir)
            (npm_dir / ".complete").write_text(stamp + "\n")
        log(f"laying out the corpus in {repo}")
        shutil.rmtree(repo, ignore_errors=True)
        (repo / "src").mkdir(parents=True)
        for spec in packages:
            pkg_root = npm_dir / "node_modules" / spec.rsplit("@", 1)[0]
            for dirpath, dirnames, filenames in os.walk(pkg_root):
                dirnames[:] = [d for d in dirnames if d != "node_modules"]
                for f in filenames:
                    src = Path(dirpath) / f
                    if any(f.endswith(e) for e in CORPUS_EXTS) and not src.is_symlink():
                        dst = repo / "src" / src.relative_to(npm_dir / "node_modules")
                        dst.parent.mkdir(parents=True, exist_ok=True)
                        shutil.copyfile(src, dst)
        run(["git", "-C", repo, "init", "-q"])
        (repo / ".complete").write_text(stamp + "\n")
    config = repo / ".murkwall" / "config.toml"
    config.parent.mkdir(exist_ok=True)
    config.write_text(b.all_packs_config(CORPUS_EXTS))
    init_config = repo / ".murkwall" / "config-init.toml"
    init_config.write_text(b.init_packs_config(CORPUS_EXTS))
    files = [p for p in (repo / "src").rglob("*") if p.is_file()]
    size = sum(p.stat().st_size for p in files)
    if size < min_bytes:
        raise BenchError(f"corpus is only {size} bytes (want {min_bytes})")
    # Warm the page cache so that every contender reads from memory.
    for p in files:
        p.read_bytes()
    b.shared[key] = {"repo": repo, "config": config, "init_config": init_config, "files": len(files), "bytes": size}
    return b.shared[key]


def scan_setup(b: Bench) -> dict:
    c = corpus(b)
    patterns = b.dir / "rg-patterns.txt"
    # No AST rules or fixtures from an engine root: the regex scan is what is compared.
    env = dict(b.env, MURKWALL_ENGINE_ROOT=str(b.empty_engine))
    patterns.write_text(run([b.bin / "bench_packs", "patterns", c["config"]], env=env).stdout)
    rules = len(patterns.read_text().splitlines())
    b.note("scan", f"corpus: {c['files']} files, {c['bytes']} bytes of TS/JS from {' '.join(CORPUS_PACKAGES)}; "
                   f"{rules} regex rules")
    return dict(c, patterns=patterns, rules=rules)


def scan_groups(b: Bench, ctx: dict) -> list:
    repo, config = ctx["repo"], ctx["config"]
    env = {"MURKWALL_ENGINE_ROOT": str(b.empty_engine)}
    drop_baseline = lambda cmd: (repo / ".murkwall" / "baseline.json").unlink(missing_ok=True)
    groups = [Group(rounds=b.opts.runs, commands=[
        Cmd("baseline", f"murkwall baseline (full scan, {ctx['rules']} rules)", [EXE, "baseline", "--config", config],
            repo, peer="rg", env=env, prepare=drop_baseline),
        Cmd("scan-stage", "scan stage alone (file set + regex rules, driver)", [b.bin / "bench_scan", config, "scan"],
            repo, peer="rg", env=env),
        Cmd("rg", "rg -P, all patterns in one run", ["rg", "-P", "-uuu", "--no-messages", "-c", "-f", ctx["patterns"], "src"],
            repo),
    ])]
    if b.opts.per_pattern:
        loop = 'while IFS= read -r p; do rg -P -uuu --no-messages -c -e "$p" src >/dev/null || true; done <"$0"'
        groups.append(Group(rounds=1, commands=[
            Cmd("rg-per-pattern", "rg -P, one run per pattern (summed)", ["bash", "-c", loop, ctx["patterns"]], repo)]))
    return groups


def scan_finish(b: Bench, ctx: dict) -> None:
    for line in (b.logs / "scan-stage.err").read_text().splitlines():
        if line.startswith("bench_scan: "):
            b.note("scan", "scan driver: " + line[len("bench_scan: "):])
    if b.opts.verify:
        log("verifying the scan against plain per-line matching (slow)")
        env = dict(b.env, MURKWALL_ENGINE_ROOT=str(b.empty_engine))
        done = run([b.bin / "bench_scan", ctx["config"], "verify"], cwd=ctx["repo"], env=env, check=False)
        b.note("scan", "verify: " + done.stdout.strip())


def typical_ts(repo: Path) -> str:
    """A hand-written TypeScript source of a few kilobytes, as an agent's edit hook would pass: the
    40th in path order of the .ts files (not declarations) of 5 to 39 KiB under src/."""
    candidates = sorted(str(p.relative_to(repo)) for p in (repo / "src").rglob("*.ts")
                        if not p.name.endswith(".d.ts") and 4 < math.ceil(p.stat().st_size / 1024) < 40)
    if not candidates:
        raise BenchError("no typical TypeScript file in the corpus")
    return candidates[min(39, len(candidates) - 1)]


def file_setup(b: Bench) -> dict:
    c = corpus(b)
    repo = c["repo"]
    typical = typical_ts(repo)
    b.note("file", f"typical file: {typical} ({(repo / typical).stat().st_size} bytes) in the corpus repository")
    return dict(c, typical=typical)


def file_groups(b: Bench, ctx: dict) -> list:
    repo = ctx["repo"]
    return [Group(rounds=b.opts.runs * 4, commands=[
        Cmd("file", "murkwall --file (one typical file), every built-in pack", [EXE, "--file", ctx["typical"], "--config",
                                                                               ctx["config"]],
            repo, peer="git", goal=1.2, env={"MURKWALL_ENGINE_ROOT": str(b.empty_engine)}),
        Cmd("file-init", "murkwall --file (the same file), init's three packs", [EXE, "--file", ctx["typical"], "--config",
                                                                                ctx["init_config"]],
            repo, peer="git", env={"MURKWALL_ENGINE_ROOT": str(b.empty_engine)}),
        Cmd("git", "git rev-parse --show-toplevel", ["git", "rev-parse", "--show-toplevel"], repo),
    ])]


# --- commit and tools: the sample project with the pinned checkers ------------------------------
CHECKERS = ["tsc", "knip", "jscpd", "depcruise", "seeptrap", "type-coverage", "diff-shape"]

SAMPLE_MAIN = """import { greet } from "./greet";

/** The greetings for a list of names, one a line, in the order given. */
export function greetAll(names: readonly string[]): string {
  const lines: string[] = [];
  for (const name of names) {
    lines.push(greet(name.trim()));
  }
  return lines.join("\\n");
}

console.log(greetAll(["Ada", "Grace"]));
"""


def sample(b: Bench) -> dict:
    """A fresh copy of examples/sample-project as a git repository with one staged change (a new
    file that uses the existing one), set up as a TypeScript project expects its tools:
    node_modules/.bin links to the pinned tools, the end-to-end fixture's tsconfig.json and
    dependency-cruiser rules, a knip configuration with the new file as entry. Configurations, all
    the sample's own plus checkers: config.toml (all seven), config-none.toml (none),
    config-<checker>.toml (that one alone)."""
    if "sample" in b.shared:
        return b.shared["sample"]
    tools = b.test_tools()
    project = b.dir / "sample-project"
    fixture = ROOT / "tests" / "e2e" / "fixtures" / "ts-project"
    shutil.rmtree(project, ignore_errors=True)
    shutil.copytree(ROOT / "examples" / "sample-project", project, symlinks=True)
    (project / "node_modules" / ".bin").mkdir(parents=True)
    for tool in ("tsc", "type-coverage", "knip", "jscpd", "depcruise", "ast-grep"):
        # Linked to the real file, so that each tool finds its own modules beside it.
        os.symlink((tools / tool).resolve(), project / "node_modules" / ".bin" / tool)
    shutil.copy(fixture / "tsconfig.json", project / "tsconfig.json")
    shutil.copy(fixture / ".murkwall" / "depcruise.cjs", project / ".murkwall" / "depcruise.cjs")
    (project / "knip.json").write_text('{"entry": ["src/main.ts"], "project": ["src/**/*.ts"]}\n')
    (project / ".gitignore").write_text("node_modules/\n.murkwall/cache/\n")
    own = (ROOT / "examples" / "sample-project" / ".murkwall" / "config.toml").read_text()
    murk = project / ".murkwall"
    (murk / "config-none.toml").write_text(own)
    everything = own
    for name in CHECKERS:
        section = f"[checkers.{name}]" + {"jscpd": "\nminTokens = 50", "diff-shape": "\nmaxDirs = 5"}.get(name, "")
        everything += f"\n{section}\n"
        (murk / f"config-{name}.toml").write_text(own + f"\n{section}\n")
    (murk / "config.toml").write_text(everything)
    git = ["git", "-C", project, "-c", "user.name=bench", "-c", "user.email=bench@example.com"]
    run(git + ["init", "-q"])
    run(git + ["add", "-A"])
    run(git + ["commit", "-q", "-m", "sample project"])
    # Long enough for jscpd, which skips files of fewer than 5 lines.
    (project / "src" / "main.ts").write_text(SAMPLE_MAIN)
    run(git + ["add", "src/main.ts"])
    ctx = {"project": project, "durations": []}
    tracked = len(run(["git", "-C", project, "ls-files", "src"]).stdout.splitlines())
    staged = " ".join(run(["git", "-C", project, "diff", "--cached", "--name-only"]).stdout.split())
    ctx["described"] = f"sample project: {tracked} tracked source file(s), staged: {staged}; checkerConcurrency 3 (the default)"
    b.shared["sample"] = ctx
    return ctx


def sample_cold(project: Path) -> None:
    """Nothing left by an earlier run: neither the cache directory (health file, tsc build info) nor
    a build info file anywhere else in the project."""
    shutil.rmtree(project / ".murkwall" / "cache", ignore_errors=True)
    for dirpath, dirnames, filenames in os.walk(project):
        dirnames[:] = [d for d in dirnames if not (Path(dirpath) == project and d == "node_modules")]
        for f in filenames:
            if f.endswith(".tsbuildinfo"):
                (Path(dirpath) / f).unlink()


def record_health(ctx: dict, only: Optional[str] = None) -> Callable:
    """An `after` step: each checker's own time in the last run, from the health file (for `only`
    alone when named: the file still holds the other checkers' entries of earlier runs)."""
    def after(cmd: Cmd) -> None:
        try:
            checkers = json.loads((ctx["project"] / ".murkwall" / "cache" / "checker-health.json").read_text())["checkers"]
        except (OSError, ValueError, KeyError, TypeError):
            checkers = {}
        for name, entry in checkers.items():
            if only and name != only:
                continue
            ctx["durations"].append((cmd.key, name, entry.get("lastDurationSeconds"),
                                     entry.get("consecutiveFailures", 0), " ".join(str(entry.get("lastError", "")).split())))
    return after


def commit_setup(b: Bench) -> dict:
    return sample(b)


def commit_groups(b: Bench, ctx: dict) -> list:
    project = ctx["project"]
    env = {"MURKWALL_ENGINE_ROOT": ENGINE}
    gate = [EXE, "--staged", "--config", project / ".murkwall" / "config.toml"]
    return [Group(rounds=b.opts.runs, commands=[
        Cmd("cold", "staged gate, 7 checkers, cold", gate, project, env=env,
            prepare=lambda cmd: sample_cold(project), after=record_health(ctx)),
        Cmd("warm", "staged gate, 7 checkers, warm", gate, project, peer="cold", env=env, after=record_health(ctx)),
    ])]


def commit_finish(b: Bench, ctx: dict) -> None:
    b.note("commit", ctx["described"])
    b.note("commit", "cold: no cache directory (health file, tsc build info) and no other build info; "
                     "the tools' files stay in the page cache")
    for key in ("cold", "warm"):
        notices = gate_notices(b, key)
        b.note("commit", f"gate notices, last {key} run:" + ("\n" + "\n".join(notices) if notices else " none"))


def gate_notices(b: Bench, key: str) -> list:
    text = re.sub(r"\x1b\[[0-9;]*m", "", (b.logs / f"{key}.err").read_text(errors="replace"))
    return ["  " + line for line in text.splitlines() if "MURKWALL:" in line]


def tools_setup(b: Bench) -> dict:
    ctx = sample(b)
    project = ctx["project"]
    if not list((project / ".murkwall" / "cache").glob("tsc-*.tsbuildinfo")):
        log("one untimed run to warm the sample project")
        run([b.exe, "--staged", "--config", project / ".murkwall" / "config.toml"], cwd=project, check=False,
            env=dict(b.env, MURKWALL_ENGINE_ROOT=str(b.engine)))
    return ctx


def tools_groups(b: Bench, ctx: dict) -> list:
    project = ctx["project"]
    env = {"MURKWALL_ENGINE_ROOT": ENGINE}
    config = lambda suffix: project / ".murkwall" / f"config{suffix}.toml"
    cmds = [
        Cmd("no-checkers", "staged gate, no checkers (rules, AST, baseline)", [EXE, "--staged", "--config", config("-none")],
            project, env=env),
        Cmd("tsc-cold", "staged gate, tsc alone, cold", [EXE, "--staged", "--config", config("-tsc")], project, env=env,
            prepare=lambda cmd: sample_cold(project), after=record_health(ctx, "tsc")),
    ]
    for name in CHECKERS:
        cmds.append(Cmd(name, f"staged gate, {name} alone" + (", warm" if name == "tsc" else ""),
                        [EXE, "--staged", "--config", config("-" + name)], project, env=env,
                        peer="tsc-cold" if name == "tsc" else None, after=record_health(ctx, name)))
    return [Group(rounds=b.opts.runs, commands=cmds)]


def checker_time_notes(b: Bench) -> None:
    """The checkers' own times (lastDurationSeconds of the health file), medians by run kind, and
    the failures of the last run of each kind."""
    ctx = b.shared.get("sample")
    if not ctx or not ctx["durations"]:
        return
    times = collections.defaultdict(list)
    last_error = {}
    for key, name, seconds, failures, error in ctx["durations"]:
        if isinstance(seconds, (int, float)):
            times[key, name].append(float(seconds))
        # A checker that recovered keeps its last error for the record: only a failing one is shown.
        if failures:
            last_error[key, name] = f"{failures} failure(s): {error}"
        else:
            last_error.pop((key, name), None)

    def med(key, name):
        return f"{statistics.median(times[key, name]):.2f} s" if times.get((key, name)) else "-"

    lines = ["each checker's own time inside the gate (health file lastDurationSeconds, median):",
             f"  {'checker':<14} {'cold, 7 at once':>16} {'warm, 7 at once':>16} {'alone, warm':>12} {'alone, cold':>12}"]
    for c in CHECKERS:
        lines.append(f"  {c:<14} {med('cold', c):>16} {med('warm', c):>16} {med(c, c):>12} {med(c + '-cold', c):>12}")
    for (key, name), text in sorted(last_error.items()):
        lines.append(f"  {name}, last {key} run: {text}")
    b.note("checkers", "\n".join(lines))


# --- audit: a long generated history ------------------------------------------------------------

def audit_setup(b: Bench) -> dict:
    o = b.opts
    repo = b.dir / "audit" / "repo"
    stamp = f"commits={o.commits} files={o.files} v4"
    if not (repo / ".complete").exists() or (repo / ".complete").read_text().strip() != stamp:
        log(f"generating {o.commits} commits over {o.files} files in {repo}")
        shutil.rmtree(repo, ignore_errors=True)
        repo.mkdir(parents=True)
        run(["git", "-C", repo, "init", "-q"])
        run(["git", "-C", repo, "symbolic-ref", "HEAD", "refs/heads/main"])
        start = time.monotonic()
        gen = subprocess.Popen([sys.executable, SCRIPTS / "gen-history.py", "stream", str(o.commits), str(o.files),
                                str(int(time.time()))], stdout=subprocess.PIPE)
        imported = subprocess.run(["git", "-C", repo, "fast-import", "--quiet"], stdin=gen.stdout)
        gen.stdout.close()
        if gen.wait() != 0 or imported.returncode != 0:
            raise BenchError("generating the audit history failed")
        run(["git", "-C", repo, "reset", "-q", "--hard", "main"])
        log(f"history written in {time.monotonic() - start:.1f} s")
        (repo / ".murkwall" / "cache").mkdir(parents=True, exist_ok=True)
        run([sys.executable, SCRIPTS / "gen-history.py", "gate-data", repo])
        (repo / ".murkwall" / "cache" / "checker-health.json").write_text(
            '{"version":1,"checkers":{"tsc":{"consecutiveFailures":3},"knip":{"consecutiveFailures":0}}}\n')
        (repo / ".murkwall" / "config.toml").write_text(
            'roots = ["src"]\nexts = [".ts", ".tsx"]\nskipDirs = ["node_modules"]\nbaseline = ["markers", "no-stubs", "as-any"]\n')
        (repo / ".complete").write_text(stamp + "\n")
    commits = run(["git", "-C", repo, "rev-list", "--count", "HEAD"]).stdout.strip()
    tracked = len(run(["git", "-C", repo, "ls-files"]).stdout.splitlines())
    b.note("audit", f"history: {commits} commits, {tracked} tracked files; window {o.days}d")
    return {"repo": repo, "config": repo / ".murkwall" / "config.toml", "own_kb": 0}


def audit_groups(b: Bench, ctx: dict) -> list:
    repo, config, days = ctx["repo"], ctx["config"], str(b.opts.days)
    env = {"MURKWALL_ENGINE_ROOT": ENGINE}

    def own_peak(cmd: Cmd) -> None:
        for line in (b.logs / f"{cmd.key}.err").read_text().splitlines():
            if line.startswith("bench-audit-driver VmHWM:"):
                ctx["own_kb"] = max(ctx["own_kb"], int(line.split()[2]))

    return [Group(rounds=b.opts.runs, commands=[
        Cmd("audit", "murkwall audit (text report)", [EXE, "audit", "--config", config, "--since-days", days], repo, env=env),
        Cmd("audit-json", "murkwall audit --json", [EXE, "audit", "--config", config, "--since-days", days, "--json"],
            repo, env=env),
        Cmd("audit-driver", "run_audit in process (driver, text)", [b.bin / "bench_audit", config, days], repo,
            env={"MURKWALL_ENGINE_ROOT": str(b.engine)}, after=own_peak),
    ])]


def audit_finish(b: Bench, ctx: dict) -> None:
    b.note("audit", f"peak RSS of the audit process alone (driver, without its git children): {ctx['own_kb'] / 1024:.1f} MB")
    b.git_calls_note("audit", "murkwall audit", Cmd(
        "audit", "", [EXE, "audit", "--config", ctx["config"], "--since-days", str(b.opts.days)], ctx["repo"],
        env={"MURKWALL_ENGINE_ROOT": ENGINE}))
    lines = [f"report (first lines of each section; whole: {b.logs}/audit.out):"]
    left, skipped = 0, False
    for line in (b.logs / "audit.out").read_text().splitlines():
        if line.startswith("== "):
            lines.append("  " + line)
            left = 3
        elif left > 0 and line.strip():
            lines.append("  " + line)
            left -= 1
        elif line.startswith("-- skipped --") or skipped:
            lines.append("  " + line)
            skipped = True
    b.note("audit", "\n".join(lines))


# --- hooks, staged, range, memory: generated repositories --------------------------------------
GENERATED_VERSION = "v1"
STAGED_FILES = 20
GENERATED_EXTS = [".ts", ".tsx"]


def ts_source(i: int) -> str:
    """A plain TypeScript module of one to several kilobytes that no built-in rule objects to."""
    parts = [f'import {{ clamp, formatLabel }} from "../shared/helpers";\n',
             f"/** Options of report {i}. */\nexport interface Options{i} {{\n  readonly limit: number;\n"
             f"  readonly label: string;\n  readonly tags: readonly string[];\n}}\n",
             f'export const defaults{i}: Options{i} = {{ limit: {10 + i % 90}, label: "item-{i}", tags: ["a", "b"] }};\n']
    for k in range(2 + i % 7):
        parts.append(
            f"/** Sums the values above {k}, at most `limit` of them. */\n"
            f"export function total{i}x{k}(values: readonly number[], options: Options{i} = defaults{i}): number {{\n"
            f"  let sum = 0;\n  let taken = 0;\n  for (const value of values) {{\n"
            f"    if (taken >= options.limit) {{\n      break;\n    }}\n"
            f"    if (value > {k}) {{\n      sum += value;\n      taken += 1;\n    }}\n  }}\n"
            f"  return clamp(sum, 0, {1000 + i});\n}}\n\n"
            f"/** The label of entry {k}, with its tags. */\n"
            f"export function label{i}x{k}(options: Options{i}): string {{\n"
            f"  return formatLabel(options.label, options.tags.length + {k});\n}}\n")
    return "\n".join(parts)


def tsx_source(i: int) -> str:
    """A small React component."""
    return (f'import {{ useState }} from "react";\nimport {{ formatLabel }} from "../shared/helpers";\n\n'
            f"export interface CardProps{i} {{\n  readonly title: string;\n  readonly items: readonly string[];\n}}\n\n"
            f"/** A titled list that opens and closes. */\n"
            f"export function Card{i}({{ title, items }}: CardProps{i}) {{\n"
            f"  const [open, setOpen] = useState(false);\n"
            f"  return (\n    <section aria-label={{title}}>\n      <h2>{{formatLabel(title, items.length)}}</h2>\n"
            f'      <button type="button" onClick={{() => setOpen(!open)}}>\n'
            f'        {{open ? "Hide" : "Show"}}\n      </button>\n'
            f"      {{open && (\n        <ul>\n          {{items.map((item) => (\n"
            f"            <li key={{item}}>{{item}}</li>\n          ))}}\n        </ul>\n      )}}\n"
            f"    </section>\n  );\n}}\n")


def generated_repo(b: Bench, nfiles: int) -> dict:
    """A repository of `nfiles` source files (three TypeScript modules to one component) with
    every built-in pack on: commits "initial" (the files) and "base" (a README), and the head
    commit changing STAGED_FILES of them (tags bench-base, bench-head); HEAD is then put back on
    bench-base with the index kept, so the same change is both staged and the range
    bench-base..bench-head."""
    key = f"repo-{nfiles}"
    if key in b.shared:
        return b.shared[key]
    repo = b.dir / "repos" / f"files-{nfiles}"
    stamp = f"files={nfiles} staged={STAGED_FILES} {GENERATED_VERSION}"
    modules = max(1, nfiles // 150)
    paths = [f"src/mod{i % modules:03d}/file{i:05d}.{'tsx' if i % 4 == 3 else 'ts'}" for i in range(nfiles - 1)]
    staged = [paths[k * (len(paths) // STAGED_FILES)] for k in range(STAGED_FILES)]
    git = ["git", "-C", repo, "-c", "user.name=bench", "-c", "user.email=bench@example.com"]
    if not (repo / ".complete").exists() or (repo / ".complete").read_text().strip() != stamp:
        log(f"generating a repository of {nfiles} files in {repo}")
        shutil.rmtree(repo, ignore_errors=True)
        (repo / "src" / "shared").mkdir(parents=True)
        (repo / "src" / "shared" / "helpers.ts").write_text(
            "/** `value` kept between `low` and `high`. */\nexport function clamp(value: number, low: number, high: number): number {\n"
            "  return Math.min(Math.max(value, low), high);\n}\n\n"
            "/** A label with a count. */\nexport function formatLabel(label: string, count: number): string {\n"
            "  return `${label} (${count})`;\n}\n")
        for i, path in enumerate(paths):
            (repo / path).parent.mkdir(parents=True, exist_ok=True)
            (repo / path).write_text(tsx_source(i) if path.endswith(".tsx") else ts_source(i))
        run(git + ["init", "-q"])
        (repo / ".gitignore").write_text(".murkwall/\n.complete\n")
        run(git + ["add", "-A"])
        run(git + ["commit", "-q", "-m", "initial"])
        (repo / "README.md").write_text("A generated project for the benchmark.\n")
        run(git + ["add", "README.md"])
        run(git + ["commit", "-q", "-m", "base"])
        run(git + ["tag", "bench-base"])
        for path in staged:
            n = path.rsplit("file", 1)[1].split(".")[0]
            with open(repo / path, "a") as f:
                f.write(f"\n/** The sum of two counts, kept between 0 and 100. */\n"
                        f"export function extra{n}(a: number, b: number): number {{\n  return a + b > 100 ? 100 : Math.max(a + b, 0);\n}}\n")
        run(git + ["add"] + staged)
        run(git + ["commit", "-q", "-m", "head"])
        run(git + ["tag", "bench-head"])
        run(git + ["reset", "-q", "--soft", "bench-base"])
        (repo / ".complete").write_text(stamp + "\n")
    (repo / ".murkwall").mkdir(exist_ok=True)
    config = repo / ".murkwall" / "config.toml"
    config.write_text(b.all_packs_config(GENERATED_EXTS))
    init_config = repo / ".murkwall" / "config-init.toml"
    init_config.write_text(b.init_packs_config(GENERATED_EXTS))
    # The edited file: a component in the middle of the tree that the change leaves alone.
    edited = next(p for p in paths[len(paths) // 2:] if p.endswith(".tsx") and p not in staged)
    inputs = b.dir / "inputs"
    inputs.mkdir(exist_ok=True)
    edit_json = inputs / f"edit-{nfiles}.json"
    edit_json.write_text(json.dumps({"tool_name": "Edit", "tool_input": {"file_path": str(repo / edited)}, "cwd": str(repo),
                                     "hook_event_name": "PostToolUse", "session_id": "x"}))
    shell_json = inputs / f"shell-{nfiles}.json"
    shell_json.write_text(json.dumps({"tool_name": "Bash", "tool_input": {"command": "ls -la"}, "cwd": str(repo),
                                      "hook_event_name": "PreToolUse", "session_id": "x"}))
    tracked = len(run(["git", "-C", repo, "ls-files"]).stdout.splitlines())
    ctx = {"repo": repo, "config": config, "init_config": init_config, "edited": edited, "staged": staged, "edit_json": edit_json,
           "shell_json": shell_json, "tracked": tracked, "bytes": (repo / edited).stat().st_size}
    b.shared[key] = ctx
    return ctx


def no_ast(b: Bench) -> dict:
    """An engine root without AST rules (nor fixtures): the gate runs no ast-grep."""
    return {"MURKWALL_ENGINE_ROOT": str(b.empty_engine)}


def hooks_setup(b: Bench) -> dict:
    ctx = dict(generated_repo(b, b.opts.repo_files))
    tools = b.test_tools()
    ctx["path_with_tools"] = f"{tools}:{b.env.get('PATH', '')}"
    # The rule directories the gate hands to ast-grep with every UX sub-module on, as it writes them.
    sgconfig = b.dir / "inputs" / "sgconfig.yml"
    sgconfig.write_text("ruleDirs:\n" + "".join(f"  - {b.engine / 'rules' / d / 'ast'}\n" for d in ("baseline", "ux")))
    ctx["sgconfig"] = sgconfig
    version = run([tools / "ast-grep", "--version"], check=False).stdout.strip()
    b.note("hooks", f"repository: {ctx['tracked']} tracked files, every built-in pack on; edited file {ctx['edited']} "
                    f"({ctx['bytes']} bytes); {version or 'ast-grep ?'} from {tools}")
    b.note("hooks", "no AST: MURKWALL_ENGINE_ROOT names an engine root without AST rules; with AST: the executable's own "
                    "engine root, the pinned tools first on the search path")
    return ctx


def hooks_groups(b: Bench, ctx: dict) -> list:
    repo, config = ctx["repo"], ctx["config"]
    by_hand = 'git rev-parse --show-toplevel >/dev/null && exec ast-grep scan --config "$0" --json "$1" >/dev/null'
    ast_env = {"PATH": ctx["path_with_tools"]}
    return [
        Group(rounds=b.opts.runs * 4, commands=[
            Cmd("edit-hook", "edit hook → --file, no AST rules", [ENGINE + "/hooks/edit-hook.sh"], repo,
                peer="git-toplevel", goal=1.5, stdin=ctx["edit_json"], env=no_ast(b)),
            Cmd("file-gen", "murkwall --file, no AST rules", [EXE, "--file", ctx["edited"], "--config", config], repo,
                peer="git-toplevel", goal=1.2, env=no_ast(b)),
            Cmd("file-gen-init", "murkwall --file, no AST rules, init's three packs",
                [EXE, "--file", ctx["edited"], "--config", ctx["init_config"]], repo, peer="git-toplevel", env=no_ast(b)),
            Cmd("git-toplevel", "git rev-parse --show-toplevel", ["git", "rev-parse", "--show-toplevel"], repo),
            Cmd("commit-hook", "commit hook, shell command `ls -la`", [ENGINE + "/hooks/commit-hook.sh"], repo,
                peer="bash-true", goal=1.2, stdin=ctx["shell_json"], env=no_ast(b)),
            Cmd("bash-true", "bash -c true", ["bash", "-c", "true"], repo),
            Cmd("version", "murkwall --version", [EXE, "--version"], repo, peer="git-version", goal=1),
            Cmd("git-version", "git --version", ["git", "--version"], repo),
        ]),
        Group(rounds=b.opts.runs * 2, commands=[
            Cmd("edit-hook-ast", "edit hook → --file, AST rules (ast-grep)", [ENGINE + "/hooks/edit-hook.sh"], repo,
                peer="by-hand", goal=1.3, stdin=ctx["edit_json"], env=dict(ast_env, MURKWALL_ENGINE_ROOT=None)),
            Cmd("file-gen-ast", "murkwall --file, AST rules (ast-grep)", [EXE, "--file", ctx["edited"], "--config", config],
                repo, peer="by-hand", env=dict(ast_env, MURKWALL_ENGINE_ROOT=None)),
            Cmd("by-hand", "git rev-parse + ast-grep scan (same rules, file)", ["bash", "-c", by_hand, ctx["sgconfig"],
                                                                              ctx["edited"]], repo, env=ast_env),
        ]),
    ]


def hooks_finish(b: Bench, ctx: dict) -> None:
    repo = ctx["repo"]
    b.git_calls_note("hooks", "the edit hook (no AST)", Cmd("edit-hook", "", [ENGINE + "/hooks/edit-hook.sh"], repo,
                                                              stdin=ctx["edit_json"], env=no_ast(b)))
    b.git_calls_note("hooks", "--file (no AST)", Cmd("file-gen", "", [EXE, "--file", ctx["edited"], "--config", ctx["config"]],
                                                      repo, env=no_ast(b)))
    b.git_calls_note("hooks", "the commit hook (`ls -la`)", Cmd("commit-hook", "", [ENGINE + "/hooks/commit-hook.sh"], repo,
                                                                  stdin=ctx["shell_json"], env=no_ast(b)))
    for key in ("edit-hook", "edit-hook-ast", "commit-hook"):
        err = (b.logs / f"{key}.err").read_text(errors="replace").strip()
        if err:
            b.note("hooks", f"{key} wrote on standard error (last run): {err.splitlines()[0][:160]}")


def index_read_script() -> str:
    # The git work a staged run cannot avoid: the staged changes as a raw listing, then the staged
    # blobs it names in one batch (the object ids taken from the listing with shell built-ins only).
    return ('git diff --cached --raw -z --no-abbrev | '
            '{ while IFS= read -r -d "" meta && IFS= read -r -d "" path; do set -- $meta; echo "$4"; done; } | '
            'git cat-file --batch >/dev/null')


def staged_setup(b: Bench) -> dict:
    ctx = generated_repo(b, b.opts.repo_files)
    names = run(["git", "-C", ctx["repo"], "diff", "--cached", "--name-only"]).stdout.split()
    b.note("staged", f"repository: {ctx['tracked']} tracked files, every built-in pack on, no [checkers]; "
                     f"{len(names)} staged file(s); engine root without AST rules")
    return ctx


def staged_groups(b: Bench, ctx: dict) -> list:
    repo = ctx["repo"]
    return [Group(rounds=b.opts.runs * 2, commands=[
        Cmd("staged", f"staged gate, {STAGED_FILES} files, no checkers", [EXE, "--staged", "--config", ctx["config"]], repo,
            peer="git-index", goal=1.5, env=no_ast(b)),
        Cmd("git-index", "git diff --cached --raw -z | cat-file --batch",
            ["bash", "-c", index_read_script(), "bash"], repo),
    ])]


def staged_finish(b: Bench, ctx: dict) -> None:
    b.git_calls_note("staged", "the staged gate", Cmd("staged", "", [EXE, "--staged", "--config", ctx["config"]],
                                                      ctx["repo"], env=no_ast(b)))


def knows_range(b: Bench, exe: Path, repo: Path, config: Path) -> bool:
    # With --config: without it the dispatcher asks for one before it looks at the command.
    done = run([exe, "--range", "HEAD~1..HEAD", "--config", config], cwd=repo, env=dict(b.env, **no_ast(b)), check=False)
    return "unknown command" not in done.stderr


def range_setup(b: Bench) -> Optional[dict]:
    ctx = dict(generated_repo(b, b.opts.repo_files))
    if not knows_range(b, b.exe, ctx["repo"], ctx["config"]):
        b.note("range", f"skipped: {b.exe} does not know --range (it answers `--range HEAD~1..HEAD` with \"unknown command\")")
        return None
    ctx["before_knows"] = bool(b.before) and knows_range(b, b.before, ctx["repo"], ctx["config"])
    if b.before and not ctx["before_knows"]:
        b.note("range", f"{b.before} does not know --range: no before figures for it")
    b.note("range", f"bench-base..bench-head: the {STAGED_FILES} files that --staged sees; engine root without AST rules")
    return ctx


def range_groups(b: Bench, ctx: dict) -> list:
    repo, config = ctx["repo"], ctx["config"]
    return [Group(rounds=b.opts.runs * 2, commands=[
        Cmd("range", f"--range base..head, {STAGED_FILES} files", [EXE, "--range", "bench-base..bench-head", "--config", config],
            repo, peer="range-staged", env=no_ast(b), before=ctx["before_knows"]),
        Cmd("range-staged", f"--staged, the same {STAGED_FILES} files", [EXE, "--staged", "--config", config], repo,
            env=no_ast(b)),
    ])]


def range_finish(b: Bench, ctx: dict) -> None:
    b.git_calls_note("range", "--range", Cmd("range", "", [EXE, "--range", "bench-base..bench-head", "--config", ctx["config"]],
                                             ctx["repo"], env=no_ast(b), before=ctx["before_knows"]))


# --- ast: the structural stage against ast-grep alone -------------------------------------------

class BusyLoad:
    """Background CPU load: `n` processes that spin until stopped (as `prepare` and `after` of a
    command, so that the load runs only while that command is timed)."""
    def __init__(self, n: int):
        self.n = n
        self.procs: list = []
        # A benchmark that ends early leaves nothing spinning.
        atexit.register(self.stop)

    def start(self, cmd=None) -> None:
        self.stop()
        self.procs = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(self.n)]

    def stop(self, cmd=None) -> None:
        for p in self.procs:
            p.kill()
            p.wait()
        self.procs = []


# --ast-corpus npm: the full scan and --file on real package sources of about the size of a large
# project (~140 MB, ~9,400 files): the scan corpus and more pinned packages, real TypeScript among them.
AST_CORPUS_PACKAGES = CORPUS_PACKAGES + ["effect@3.10.0", "echarts@5.5.1", "pdfjs-dist@4.10.38",
                                         "@babel/standalone@7.26.2", "plotly.js-dist@2.35.2"]
AST_CORPUS_MIN_BYTES = 120 * 1000 * 1000


def ast_npm_corpus(b: Bench) -> dict:
    """The real-sources repository for the full scan and --file: its configuration (every pack),
    a typical file, and the ast-grep arguments that give ast-grep alone the files the gate hands it
    (those of the rules' languages up to astMaxFileBytes, by default 1 MiB)."""
    c = corpus(b, AST_CORPUS_PACKAGES, "repo-ast", AST_CORPUS_MIN_BYTES)
    repo = c["repo"]
    oversized = sorted(str(p.relative_to(repo)) for ext in ("*.ts", "*.tsx") for p in (repo / "src").rglob(ext)
                       if p.stat().st_size > 1024 * 1024)
    typical = typical_ts(repo)
    b.note("ast", f"full scan and --file: {c['files']} files, {c['bytes']} bytes of TS/JS from "
                  f"{' '.join(AST_CORPUS_PACKAGES)}; --file on {typical}; ast-grep alone leaves out what the gate "
                  f"leaves out for its size: {', '.join(oversized) or 'nothing'}")
    return {"repo": repo, "config": c["config"], "edited": typical,
            "full_paths": ["src"] + [f"--globs=!{p}" for p in oversized]}


def ast_setup(b: Bench) -> dict:
    ctx = dict(generated_repo(b, b.opts.repo_files))
    tools = b.test_tools()
    ctx["path_with_tools"] = f"{tools}:{b.env.get('PATH', '')}"
    # The rule directories the gate hands to ast-grep with every UX sub-module on, as it writes them.
    sgconfig = b.dir / "inputs" / "sgconfig-ast.yml"
    sgconfig.write_text("ruleDirs:\n" + "".join(f"  - {b.engine / 'rules' / d / 'ast'}\n" for d in ("baseline", "ux")))
    ctx["sgconfig"] = sgconfig
    baseline = ctx["repo"] / ".murkwall" / "baseline.json"
    baseline.unlink(missing_ok=True)
    ctx["drop_baseline"] = lambda cmd: baseline.unlink(missing_ok=True)
    ctx["load"] = BusyLoad(2)
    version = run([tools / "ast-grep", "--version"], check=False).stdout.strip()
    b.note("ast", f"repository: {ctx['tracked']} tracked files, every built-in pack on, no [checkers]; "
                  f"{STAGED_FILES} staged files; {version or 'ast-grep ?'}"
                  + ("" if b.opts.ast_corpus == "npm" else f"; --file on {ctx['edited']}"))
    b.note("ast", "with AST: the executable's own engine root (its shipped AST rules), the pinned tools first on the "
                  "search path; peer: one shell running murkwall with an engine root without AST rules, then "
                  "`ast-grep scan --json` with the same rule directories over the same files (the working tree "
                  "holds what is staged); load: two spinning `sh` processes while the command runs")
    # The full scan and --file: in the generated repository, or on real sources.
    ctx["big"] = (ast_npm_corpus(b) if b.opts.ast_corpus == "npm" else
                  {"repo": ctx["repo"], "config": ctx["config"], "edited": ctx["edited"], "full_paths": ["src"]})
    big_baseline = ctx["big"]["repo"] / ".murkwall" / "baseline.json"
    ctx["drop_big_baseline"] = lambda cmd: big_baseline.unlink(missing_ok=True)
    return ctx


def ast_sum(ctx: dict, murkwall: list, paths: list) -> list:
    """One shell that runs murkwall without AST rules, then ast-grep alone over `paths`."""
    script = ('n=$1; shift; "${@:1:n}" >/dev/null 2>&1; shift "$n"; '
              'exec ast-grep scan --config "$0" --json "$@" >/dev/null 2>&1')
    return ["bash", "-c", script, ctx["sgconfig"], str(len(murkwall))] + murkwall + paths


def ast_pair(b: Bench, ctx: dict, key: str, label: str, murkwall: list, paths: list, repo=None, **extra) -> list:
    with_ast = {"PATH": ctx["path_with_tools"], "MURKWALL_ENGINE_ROOT": None}
    regex_only = dict(no_ast(b), PATH=ctx["path_with_tools"])
    repo = repo or ctx["repo"]
    return [Cmd(key, f"{label}, AST rules", murkwall, repo, peer=key + "-sum", goal=1.2, env=with_ast, **extra),
            Cmd(key + "-sum", f"{label} without AST + ast-grep alone", ast_sum(ctx, murkwall, paths), repo,
                env=regex_only, **extra)]


def ast_groups(b: Bench, ctx: dict) -> list:
    config, load, big = ctx["config"], ctx["load"], ctx["big"]
    staged = [EXE, "--staged", "--config", config]
    full = [EXE, "baseline", "--update", "--config", big["config"]]
    return [
        Group(rounds=b.opts.runs * 2, commands=ast_pair(b, ctx, "ast-staged", f"--staged, {STAGED_FILES} files", staged,
                                                        ctx["staged"])),
        Group(rounds=b.opts.runs * 2, commands=ast_pair(b, ctx, "ast-staged-load", f"--staged, {STAGED_FILES} files, load",
                                                        staged, ctx["staged"], prepare=load.start, after=load.stop)),
        Group(rounds=b.opts.runs * 4, commands=ast_pair(b, ctx, "ast-file", "--file, one file",
                                                        [EXE, "--file", big["edited"], "--config", big["config"]],
                                                        [big["edited"]], repo=big["repo"])),
        Group(rounds=b.opts.runs, commands=ast_pair(b, ctx, "ast-full", "baseline --update (full scan)", full,
                                                    big["full_paths"], repo=big["repo"], prepare=ctx["drop_big_baseline"])),
    ]


def ast_finish(b: Bench, ctx: dict) -> None:
    ctx["load"].stop()
    ctx["drop_baseline"](None)
    ctx["drop_big_baseline"](None)
    b.git_calls_note("ast", "--staged with AST rules",
                     Cmd("ast-staged", "", [EXE, "--staged", "--config", ctx["config"]], ctx["repo"],
                         env={"PATH": ctx["path_with_tools"], "MURKWALL_ENGINE_ROOT": None}))


# --- agent: the commit hook on the commands agents run ---------------------------------------------

def agent_setup(b: Bench) -> dict:
    ctx = dict(generated_repo(b, b.opts.repo_files))
    repo, inputs = ctx["repo"], b.dir / "inputs"
    # The same change left unstaged: an index file holding the base commit (with fresh stat data, as
    # an index in use has), given to the hook through GIT_INDEX_FILE. The repository's own index
    # holds the change staged, which the staged gate alone reads.
    unstaged = inputs / "agent-unstaged.index"
    unstaged.unlink(missing_ok=True)
    index_env = dict(b.env, GIT_INDEX_FILE=str(unstaged))
    run(["git", "-C", repo, "read-tree", "bench-base"], env=index_env)
    run(["git", "-C", repo, "update-index", "-q", "--refresh"], env=index_env, check=False)
    changed = run(["git", "-C", repo, "diff", "--name-only"], env=index_env).stdout.split()
    ctx["unstaged_index"] = unstaged
    ctx["index_copy"] = inputs / "agent-unstaged-copy.index"
    ctx["add_commit_json"] = inputs / "agent-add-commit.json"
    ctx["add_commit_json"].write_text(json.dumps({
        "tool_name": "Bash", "tool_input": {"command": 'git add -A && git commit -m "x"'}, "cwd": str(repo),
        "hook_event_name": "PreToolUse", "session_id": "x"}))
    b.note("agent", f"repository: {ctx['tracked']} tracked files, every built-in pack on, engine root without AST "
                    f"rules; `git add -A && git commit` with {len(changed)} modified file(s) unstaged (GIT_INDEX_FILE "
                    f"names an index at bench-base), against the staged gate over the same files staged")
    return ctx


# The commit hook as `agent-hooks install` registers it: the engine root's hook script.
AGENT_COMMIT_HOOK = [ENGINE + "/hooks/commit-hook.sh"]


def agent_groups(b: Bench, ctx: dict) -> list:
    repo, config = ctx["repo"], ctx["config"]
    return [
        Group(rounds=b.opts.runs * 4, commands=[
            Cmd("agent-ls", "commit hook, shell command `ls -la`", AGENT_COMMIT_HOOK, repo,
                peer="agent-bash-true", goal=1.2, stdin=ctx["shell_json"], env=no_ast(b)),
            Cmd("agent-ls-direct", "the same, the engine run directly (`murkwall hook commit`, no script)",
                [ENGINE + "/murkwall", "hook", "commit"], repo, peer="agent-bash-true", stdin=ctx["shell_json"],
                env=no_ast(b)),
            Cmd("agent-bash-true", "bash -c true", ["bash", "-c", "true"], repo),
        ]),
        Group(rounds=b.opts.runs * 2, commands=[
            Cmd("agent-add-commit", "commit hook, `git add -A && git commit`", AGENT_COMMIT_HOOK, repo,
                peer="agent-staged", goal=1.5, stdin=ctx["add_commit_json"],
                env=dict(no_ast(b), GIT_INDEX_FILE=str(ctx["unstaged_index"]))),
            Cmd("agent-staged", f"staged gate alone, {STAGED_FILES} files staged", [EXE, "--staged", "--config", config],
                repo, env=no_ast(b)),
            # What the hook cannot do without: `git add -A` itself on a copy of that index (every
            # tracked file stat'ed, the untracked walk, the index written), for where the time goes.
            Cmd("agent-git-add", "`git add -A` alone, on a copy of the unstaged index", ["git", "add", "-A"], repo,
                peer="agent-staged", env={"GIT_INDEX_FILE": str(ctx["index_copy"])},
                prepare=lambda cmd: shutil.copy2(ctx["unstaged_index"], ctx["index_copy"])),
        ]),
    ]


def agent_finish(b: Bench, ctx: dict) -> None:
    b.git_calls_note("agent", "the commit hook (`git add -A && git commit`)",
                     Cmd("agent-add-commit", "", AGENT_COMMIT_HOOK, ctx["repo"],
                         stdin=ctx["add_commit_json"], env=dict(no_ast(b), GIT_INDEX_FILE=str(ctx["unstaged_index"]))))
    b.git_calls_note("agent", "the commit hook (`ls -la`)", Cmd("agent-ls", "", AGENT_COMMIT_HOOK,
                                                                  ctx["repo"], stdin=ctx["shell_json"], env=no_ast(b)))


def memory_sizes(b: Bench) -> list:
    return [int(n) for n in b.opts.memory_sizes.split(",")]


def memory_setup(b: Bench) -> dict:
    repos = {n: generated_repo(b, n) for n in memory_sizes(b)}
    b.note("memory", "repositories: " + ", ".join(f"{r['tracked']} tracked files" for r in repos.values())
           + "; every built-in pack on, engine root without AST rules; ratios: peak RSS of the larger over the smaller")
    return {"repos": repos}


MEMORY_COMMANDS = [("file", "--file"), ("edit", "edit hook"), ("staged", "staged gate")]


def memory_groups(b: Bench, ctx: dict) -> list:
    cmds = []
    small = min(ctx["repos"])
    for what, label in MEMORY_COMMANDS:
        for n, r in sorted(ctx["repos"].items()):
            repo, config = r["repo"], r["config"]
            argv, stdin = {
                "file": ([EXE, "--file", r["edited"], "--config", config], None),
                "edit": ([ENGINE + "/hooks/edit-hook.sh"], r["edit_json"]),
                "staged": ([EXE, "--staged", "--config", config], None),
            }[what]
            cmds.append(Cmd(f"mem-{what}-{n}", f"{label}, {n} files", argv, repo, stdin=stdin, env=no_ast(b),
                            ratio="rss", peer=None if n == small else f"mem-{what}-{small}"))
    return [Group(rounds=b.opts.runs, commands=cmds)]


def memory_finish(b: Bench, ctx: dict) -> None:
    sizes = sorted(ctx["repos"])
    variants = [("", "")] + ([("~before", " [before]")] if b.before else [])
    lines = ["peak RSS (largest of the command and its children):",
             f"  {'':<22}" + "".join(f"{str(n) + ' files':>14}" for n in sizes)]
    for what, label in MEMORY_COMMANDS:
        for suffix, tag in variants:
            row = [b.results.get(f"mem-{what}-{n}{suffix}") for n in sizes]
            if all(row):
                lines.append(f"  {label + tag:<22}" + "".join(f"{r.rss_kb / 1024:>11.1f} MB" for r in row))
    b.note("memory", "\n".join(lines))


# --- bounds: hostile sizes ---------------------------------------------------------------------

BOUNDS_MB = 200


def write_big(path: Path, head: str, item: Callable[[int], str], sep: str, tail: str, size_mb: int) -> None:
    """Writes `head`, items joined by `sep` up to `size_mb` MB, then `tail`."""
    limit = size_mb * 1024 * 1024
    with open(path, "w") as out:
        out.write(head)
        written, i, chunk = 0, 0, []
        while written < limit:
            text = (sep if i else "") + item(i)
            chunk.append(text)
            written += len(text)
            i += 1
            if len(chunk) >= 10000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk) + tail)


def bounds_setup(b: Bench) -> dict:
    root = b.dir / "bounds"
    stamp = root / ".complete"
    repo = root / "repo"
    config = repo / ".murkwall" / "config.toml"
    if not stamp.exists():
        shutil.rmtree(root, ignore_errors=True)
        (repo / "src").mkdir(parents=True)
        (repo / ".murkwall").mkdir()
        run(["git", "init", "-q"], cwd=repo)
        for k, v in (("user.name", "bench"), ("user.email", "bench@example.com"), ("commit.gpgsign", "false")):
            run(["git", "config", k, v], cwd=repo)
        (repo / ".gitignore").write_text("node_modules/\n.murkwall/cache/\nsrc/huge.ts\n")
        (repo / "src" / "stub.ts").write_text("export function f(): number {\n  // TODO: implement\n  return 1;\n}\n")
        run(["git", "add", "-A"], cwd=repo)
        log(f"bounds: writing {BOUNDS_MB} MB suppressions, baseline and stats files")
        write_big(repo / ".murkwall" / "suppressions.json", '{"entries": [',
                  lambda i: '{"id": "rule-%d", "file": "src/f%d.ts", "lineHash": "%040x"}' % (i, i, i), ", ", "]}\n",
                  BOUNDS_MB)
        write_big(repo / ".murkwall" / "baseline.json", '{"version": 1, "generated": "2026-01-01T00:00:00.000Z", "entries": {',
                  lambda i: '"%016x": {"ruleId": "rule-%d", "file": "src/f%d.ts"}' % (i, i, i), ", ", "}}\n", BOUNDS_MB)
        write_big(repo / ".murkwall" / "stats.jsonl", "",
                  lambda i: '{"category":"c","engine":"regex","file":"src/f%d.ts","line":1,"mode":"staged","model":"m",'
                            '"project":"p","projectPath":"/p","rule":"rule-%d","sessionId":null,"severity":"high",'
                            '"ts":"2026-01-01T00:00:00.000Z"}\n' % (i, i % 50), "", "", BOUNDS_MB)
        # The 1 GB report: a stand-in knip printing one valid JSON document of that size.
        tool = repo / "node_modules" / ".bin" / "knip"
        tool.parent.mkdir(parents=True)
        tool.write_text("#!/bin/sh\nprintf '{\"files\": ['\nyes '\"src/a.ts\",' | head -c 1073741824\nprintf '\"src/a.ts\"]}'\n")
        tool.chmod(0o755)
        (repo / "knip.json").write_text("{}\n")
        stamp.write_text("ok\n")
    # Sparse: 2 GB of NUL that take no disk; made afresh each time (cheap).
    huge = repo / "src" / "huge.ts"
    with open(huge, "wb") as f:
        f.truncate(2 << 30)
    # The same file staged, in a repository of its own so that it weighs on no other command; git
    # stores it once (compressed to a few MB), which takes a while the first time.
    staged = root / "staged-sparse"
    if not (staged / ".complete").exists():
        shutil.rmtree(staged, ignore_errors=True)
        (staged / "src").mkdir(parents=True)
        (staged / ".murkwall").mkdir()
        run(["git", "init", "-q"], cwd=staged)
        (staged / ".murkwall" / "config.toml").write_text('baseline = ["no-stubs"]\n')
        log("bounds: staging a 2 GB sparse file")
        with open(staged / "src" / "huge.ts", "wb") as f:
            f.truncate(2 << 30)
        run(["git", "add", "src/huge.ts"], cwd=staged)
        (staged / "src" / "huge.ts").unlink()  # the index holds it; the work tree need not
        (staged / ".complete").write_text("ok\n")
    # The big state files sit in .murkwall; the sparse file and the tool output are measured from a
    # configuration directory of their own, so that those files do not weigh on them.
    configs = {
        ".murkwall/plain.toml": 'baseline = ["no-stubs"]\n',
        ".lean/plain.toml": 'baseline = ["no-stubs"]\n',
        ".lean/knip.toml": 'baseline = ["no-stubs"]\ntoolTimeoutSeconds = 600\n[checkers]\nknip = true\n',
    }
    paths = {}
    for name, text in configs.items():
        path = repo / name
        path.parent.mkdir(exist_ok=True)
        path.write_text(text)
        paths[name] = path
    b.note("bounds", f"one round each; {BOUNDS_MB} MB state files of valid JSON; the 2 GB file is sparse (all NUL); "
                     "knip prints one 1 GB JSON document (maxToolOutputBytes defaults to 64 MiB)")
    return {"repo": repo, "configs": paths, "staged": staged}


def bounds_groups(b: Bench, ctx: dict) -> list:
    repo, cfg = ctx["repo"], ctx["configs"]
    plain, lean, knip = str(cfg[".murkwall/plain.toml"]), str(cfg[".lean/plain.toml"]), str(cfg[".lean/knip.toml"])
    return [Group(rounds=1, commands=[
        Cmd("bounds-suppressions", f"staged, {BOUNDS_MB} MB suppressions.json",
            [EXE, "--staged", "--tier", "fast", "--config", plain], repo),
        Cmd("bounds-baseline", f"staged, {BOUNDS_MB} MB baseline.json", [EXE, "--staged", "--config", plain], repo),
        Cmd("bounds-stats", f"stats over a {BOUNDS_MB} MB stats.jsonl", [EXE, "stats", "--config", plain], repo),
        Cmd("bounds-sparse", "--file on a 2 GB sparse file", [EXE, "--file", "src/huge.ts", "--config", lean], repo),
        Cmd("bounds-staged-sparse", "staged, a 2 GB sparse file",
            [EXE, "--staged", "--config", str(ctx["staged"] / ".murkwall" / "config.toml")], ctx["staged"]),
        Cmd("bounds-tool", "staged, knip printing 1 GB", [EXE, "--staged", "--config", knip], repo),
    ])]


def bounds_finish(b: Bench, ctx: dict) -> None:
    (ctx["repo"] / "src" / "huge.ts").unlink(missing_ok=True)
    lines = ["time and peak RSS (largest of the command and its children):"]
    for key in ("bounds-suppressions", "bounds-baseline", "bounds-stats", "bounds-sparse", "bounds-staged-sparse",
                "bounds-tool"):
        for suffix in [""] + (["~before"] if b.before else []):
            r = b.results.get(key + suffix)
            if r:  # the label of a --before run already says so
                lines.append(f"  {r.cmd.label:<48} {fmt_time(r.median):>9} {r.rss_kb / 1024:>9.1f} MB"
                             f"  exit {','.join(str(c) for c in sorted(r.codes))}")
    b.note("bounds", "\n".join(lines))


# --- replay: recent commits of real repositories through the staged gate -------------------------

# name: (mirror directory, paths left out of the checkout (blobs the mirror lacks), install command)
REPLAY_REPOS = {
    "redux": ("reduxjs+redux", ["website"], ["node", "@YARN@", "install", "--mode=skip-build"]),
    # The mirror lacks media/logo.sketch. Its pinned pnpm 11 needs Node 22: a pnpm on PATH is used
    # instead when there is one (see replay_install).
    "tanstack-query": ("TanStack+query", ["media"], ["@PNPM@", "install", "--frozen-lockfile", "--ignore-scripts"]),
}


def replay_git(repo: Path, *args, check=True) -> subprocess.CompletedProcess:
    return run(["git", "-C", repo, "-c", "user.name=bench", "-c", "user.email=bench@example.com", *args], check=check)


def replay_clone(b: Bench, name: str) -> Optional[Path]:
    """The repository's working clone, made once from the local mirror, with its dependencies
    installed once (the stamp holds the lockfile's digest): later set-ups need no network."""
    mirror_name, excluded, install = REPLAY_REPOS[name]
    mirror = Path(os.environ.get("MURKWALL_BENCH_MIRRORS", "/work/.mirror")) / mirror_name / "repo"
    repo = b.dir / "replay" / name
    if not (repo / ".git").exists():
        if not mirror.exists():
            b.note("replay", f"{name}: no mirror at {mirror} — skipped")
            return None
        repo.parent.mkdir(parents=True, exist_ok=True)
        run(["git", "clone", "-q", "--no-checkout", mirror, repo])
        if excluded:
            replay_git(repo, "sparse-checkout", "set", "--no-cone", "/*", *[f"!/{p}/" for p in excluded])
        replay_git(repo, "checkout", "-q", "HEAD")
    stamp = repo / "node_modules" / ".murkwall-bench-install"
    locks = [repo / f for f in ("yarn.lock", "pnpm-lock.yaml", "package-lock.json") if (repo / f).exists()]
    want = hashlib.sha256(b"".join(f.read_bytes() for f in locks)).hexdigest()
    if not stamp.exists() or stamp.read_text().strip() != want:
        replay_git(repo, "checkout", "-q", "-f", "HEAD")
        replay_install(b, name, repo, install)
        stamp.write_text(want + "\n")
    return repo


def replay_install(b: Bench, name: str, repo: Path, install: list) -> None:
    """Installs the clone's dependencies. @YARN@ is the repository's own yarn release; @PNPM@ is the
    pnpm on PATH when there is one (corepack's pnpm otherwise), run with the manifest's pnpm pin
    (packageManager, engines.pnpm) taken out for the install and put back after it."""
    yarn = next(iter(sorted((repo / ".yarn" / "releases").glob("yarn-*.cjs"))), None)
    pnpm = shutil.which("pnpm")
    argv = []
    for a in install:
        if a == "@YARN@":
            argv.append(str(yarn))
        elif a == "@PNPM@":
            argv += [pnpm, "--config.manage-package-manager-versions=false"] if pnpm else ["corepack", "pnpm"]
        else:
            argv.append(a)
    manifest = repo / "package.json"
    if pnpm and "@PNPM@" in install:
        package = json.loads(manifest.read_text())
        package.pop("packageManager", None)
        package.get("engines", {}).pop("pnpm", None)
        manifest.write_text(json.dumps(package, indent=2) + "\n")
    log(f"installing {name}'s dependencies: {' '.join(argv)}")
    try:
        run(argv, cwd=repo, env=dict(b.env, COREPACK_ENABLE_DOWNLOAD_PROMPT="0", CI="1"))
    finally:
        replay_git(repo, "checkout", "-q", "-f", "HEAD", "--", "package.json")


def replay_checkers(config: Path) -> list:
    """The checkers a configuration enables, in the gate's table order."""
    text = config.read_text()
    return [c for c in CHECKERS if re.search(rf'^\s*(\[checkers\.{re.escape(c)}\]|"?{re.escape(c)}"?\s*=)', text, re.M)]


def replay_health(repo: Path) -> dict:
    try:
        return json.loads((repo / ".murkwall" / "cache" / "checker-health.json").read_text())["checkers"]
    except (OSError, ValueError, KeyError, TypeError):
        return {}


def replay_gate(b: Bench, repo: Path, checkers: list) -> dict:
    """One staged run: its wall time, each checker's own seconds (from the health file: a checker
    whose duration did not move was served from the result cache, 0 s) and its report."""
    before = replay_health(repo)
    start = time.monotonic()
    done = subprocess.run([str(b.exe), "--staged", "--config", ".murkwall/config.toml"], cwd=repo, text=True,
                          env=dict(b.env, MURKWALL_ENGINE_ROOT=str(b.engine)), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, errors="replace")
    wall = time.monotonic() - start
    after = replay_health(repo)
    seconds = {}
    for c in checkers:
        old, new = before.get(c, {}), after.get(c, {})
        ran = new.get("recentDurationsSeconds") != old.get("recentDurationsSeconds") or new.get("lastDurationSeconds") != old.get("lastDurationSeconds")
        seconds[c] = float(new.get("lastDurationSeconds") or 0) if ran else 0.0
    report = "\n".join(line for line in re.sub(r"\x1b\[[0-9;]*m", "", done.stderr).splitlines()
                       if not line.startswith("MURKWALL: commit-tier checkers took") and "commit-tier checkers took" not in line)
    return {"wall": wall, "seconds": seconds, "status": done.returncode, "report": report}


def replay_config(repo: Path) -> dict:
    with open(repo / ".murkwall" / "config.toml", "rb") as f:
        return tomllib.load(f)


def replay_gated(config: dict, paths: list) -> list:
    """The paths a staged run gates: under a root, outside the skipped directories, with a gated
    extension."""
    roots = [r.strip("/") for r in config.get("roots", ["src"])]
    exts, skip = config.get("exts", []), set(config.get("skipDirs", []))

    def gated(p: str) -> bool:
        root = next((r for r in roots if r in ("", ".") or p.startswith(r + "/")), None)
        if root is None or not any(p.endswith(e) for e in exts):
            return False
        below = p[len(root) + 1:] if root not in ("", ".") else p
        return not any(part in skip for part in below.split("/")[:-1])
    return [p for p in paths if gated(p)]


def replay_tsconfigs(repo: Path, config: dict, gated: list) -> list:
    """The tsconfigs the gate's tsc checks for these gated files, picked by the same rule: each
    file's deepest listed tsconfig, or its nearest tsconfig.json when that is deeper; every listed
    one when none holds any file."""
    options = config.get("checkers", {}).get("tsc", {})
    listed = options.get("tsconfig", "tsconfig.json")
    listed = [listed] if isinstance(listed, str) else list(listed)
    projects = options.get("projects", [])
    if projects and "tsconfig" not in options and not (repo / "tsconfig.json").exists():
        listed = []
    listed += [p for p in projects if p not in listed]
    depth = lambda d: 0 if d == "" else d.count("/") + 1
    owners = []
    for f in gated:
        holding = [t for t in listed if os.path.dirname(t) == "" or f.startswith(os.path.dirname(t) + "/")]
        owner = max(holding, key=lambda t: depth(os.path.dirname(t)), default=None)
        d = os.path.dirname(f)
        while not (repo / d / "tsconfig.json").is_file() and d:
            d = os.path.dirname(d)
        nearest = os.path.join(d, "tsconfig.json") if (repo / d / "tsconfig.json").is_file() else None
        if nearest and (owner is None or depth(d) > depth(os.path.dirname(owner))):
            owners.append(nearest)
        elif owner:
            owners.append(owner)
    if not owners:
        return listed
    return [t for t in listed if t in owners] + [t for t in dict.fromkeys(owners) if t not in listed]


TOGETHER = "all at once"


def replay_by_hand(repo: Path, checkers: list, scratch: Path, tsconfigs: list) -> dict:
    """Each enabled tool run by hand on the same tree, as a developer would, with its own cache
    files (warm after the first commit): its wall time. tsc type-checks the packages the commit
    touches, one `tsc -p` after another, as the gate does. Then the same tools all at once, as the
    gate runs them, with cache files of their own (so that they too meet this commit's change)."""
    bin_dir = repo / "node_modules" / ".bin"

    def argv(c: str, caches: Path) -> list:
        return {
            "tsc": [[bin_dir / "tsc", "--noEmit", "--pretty", "false", "-p", t, "--incremental",
                     "--tsBuildInfoFile", caches / ("hand-" + re.sub(r"[^\w.-]+", "_", t) + ".tsbuildinfo")]
                    for t in tsconfigs],
            "knip": [[bin_dir / "knip", "--reporter", "json", "--no-exit-code", "--cache", "--cache-location", caches / "knip"]],
            "jscpd": [[bin_dir / "jscpd", "src", "--min-tokens", "50", "--reporters", "json", "--output", caches / "jscpd", "--silent"]],
            "type-coverage": [[bin_dir / "type-coverage", "--detail"]],
        }.get(c)

    def run_tool(c: str, caches: Path) -> float:
        start = time.monotonic()
        for command in argv(c, caches):
            subprocess.run([str(a) for a in command], cwd=repo, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.monotonic() - start

    tools = [c for c in checkers if argv(c, scratch) is not None]
    times = {c: run_tool(c, scratch) for c in tools}
    # On two cores the tools slow each other down.
    together = scratch / "together"
    together.mkdir(exist_ok=True)
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(tools))) as pool:
        list(pool.map(lambda c: run_tool(c, together), tools))
    times[TOGETHER] = time.monotonic() - start
    return times


def replay_repo(b: Bench, name: str) -> Optional[dict]:
    repo = replay_clone(b, name)
    if repo is None:
        return None
    n = b.opts.replay_commits
    head = replay_git(repo, "rev-parse", "HEAD").stdout.strip()
    # The configuration init writes for the newest commit serves every replayed one.
    replay_git(repo, "checkout", "-q", "-f", "--detach", head)
    shutil.rmtree(repo / ".murkwall", ignore_errors=True)
    run([b.exe, "init"], cwd=repo, env=dict(b.env, MURKWALL_ENGINE_ROOT=str(b.engine)), check=False)
    config = repo / ".murkwall" / "config.toml"
    if not config.exists():
        b.note("replay", f"{name}: init wrote no configuration — skipped")
        return None
    checkers = replay_checkers(config)
    settings = replay_config(repo)
    # The last commits that change a gated file (a commit that changes none runs no checker),
    # oldest first, each staged on its first parent.
    commits = []
    for c in replay_git(repo, "rev-list", "--first-parent", "--no-merges", "-n", "500", head).stdout.split():
        changed = replay_git(repo, "diff-tree", "--no-commit-id", "--name-only", "-r", "-z", c).stdout.split("\0")
        if replay_gated(settings, [p for p in changed if p]):
            commits.append(c)
            if len(commits) == n:
                break
    commits.reverse()
    if not commits:
        b.note("replay", f"{name}: no recent commit changes a gated file — skipped")
        return None
    pairs = [(replay_git(repo, "rev-parse", f"{c}^").stdout.strip(), c) for c in commits]
    scratch = b.dir / "replay" / f"{name}-by-hand"
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir(parents=True)
    rows = []
    for i, (parent, commit) in enumerate(pairs):
        # The commit's tree staged on its parent, the working tree the same.
        replay_git(repo, "checkout", "-q", "-f", "--detach", parent)
        replay_git(repo, "read-tree", "-m", "-u", parent, commit)
        staged_paths = [p for p in replay_git(repo, "diff", "--cached", "--name-only", "-z").stdout.split("\0") if p]
        staged = len(staged_paths)
        if i == 0:
            shutil.rmtree(repo / ".murkwall" / "cache", ignore_errors=True)
        first = replay_gate(b, repo, checkers)
        retry = replay_gate(b, repo, checkers)
        hand = replay_by_hand(repo, checkers, scratch, replay_tsconfigs(repo, settings, replay_gated(settings, staged_paths)))
        rows.append({"commit": commit[:9], "staged": staged, "first": first, "retry": retry, "hand": hand,
                     "same": first["report"] == retry["report"] and first["status"] == retry["status"]})
        log(f"  {name} {commit[:9]}: {first['wall']:.1f} s, retry {retry['wall']:.2f} s, "
            f"by hand {sum(v for c, v in hand.items() if c != TOGETHER):.1f} s one after another, {hand[TOGETHER]:.1f} s at once")
    replay_git(repo, "checkout", "-q", "-f", "--detach", head)
    return {"name": name, "checkers": checkers, "rows": rows}


def replay_setup(b: Bench) -> Optional[dict]:
    names = [n for n in b.opts.replay_repos.split(",") if n]
    unknown = [n for n in names if n not in REPLAY_REPOS]
    if unknown:
        raise BenchError(f"--replay-repos: unknown repositories {', '.join(unknown)} (known: {', '.join(REPLAY_REPOS)})")
    repos = []
    for name in names:
        try:
            done = replay_repo(b, name)
        except BenchError as e:
            b.note("replay", f"{name}: set-up failed — {e}")
            continue
        if done:
            repos.append(done)
    return {"repos": repos}


def replay_groups(b: Bench, ctx: dict) -> list:
    # The replay is a sequence (each commit's state follows the last): it is timed as it runs.
    return []


def replay_finish(b: Bench, ctx: dict) -> None:
    for r in ctx["repos"]:
        checkers, rows = r["checkers"], r["rows"]
        if not rows:
            continue
        cold, warm = rows[0], rows[1:] or rows
        med = lambda values: statistics.median(values) if values else 0.0
        lines = [f"{r['name']}: {len(rows)} commits replayed, checkers: {', '.join(checkers)}",
                 f"  {'':<22} {'gate wall':>10} {'checkers':>9} " + " ".join(f"{c:>13}" for c in checkers)]

        def line(label, runs):
            per = {c: med([x["seconds"][c] for x in runs]) for c in checkers}
            lines.append(f"  {label:<22} {med([x['wall'] for x in runs]):>9.2f}s {med([sum(x['seconds'].values()) for x in runs]):>8.2f}s "
                         + " ".join(f"{per[c]:>12.2f}s" for c in checkers))
        line("cold (first commit)", [cold["first"]])
        line("warm (median)", [x["first"] for x in warm])
        line("retry (median)", [x["retry"] for x in rows])
        hand = {c: med([x["hand"].get(c, 0.0) for x in warm]) for c in checkers if any(c in x["hand"] for x in warm)}
        lines.append(f"  {'by hand, warm (median)':<22} {'':>10} {sum(hand.values()):>8.2f}s "
                     + " ".join(f"{hand[c]:>12.2f}s" if c in hand else f"{'-':>13}" for c in checkers))
        together = med([x["hand"].get(TOGETHER, 0.0) for x in warm])
        lines.append(f"  {'by hand, all at once':<22} {together:>9.2f}s")
        warm_wall = med([x["first"]["wall"] for x in warm])
        retry_checkers = max(sum(x["retry"]["seconds"].values()) for x in rows)
        slowest = max(hand.values()) if hand else 0.0
        ratio = warm_wall / slowest if slowest > 0 else math.nan
        lines.append(f"  goals: warm commit {warm_wall:.1f} s (≤ 30 s: {'met' if warm_wall <= 30 else 'missed'}), "
                     f"{ratio:.2f}× the slowest tool by hand (≤ 1.2×: {'met' if ratio <= 1.2 else 'missed'}); "
                     f"retry checker time ≤ {retry_checkers:.2f} s (≤ 1 s: {'met' if retry_checkers <= 1 else 'missed'})")
        if together > 0:
            lines.append(f"  the same tools started together by hand: {warm_wall / together:.2f}× their wall time")
        differ = [x["commit"] for x in rows if not x["same"]]
        lines.append("  findings of every retry equal those of the run before it" if not differ
                     else f"  findings DIFFER on retry at {', '.join(differ)}")
        lines.append("  per commit: " + "; ".join(f"{x['commit']} ({x['staged']} staged) {x['first']['wall']:.1f}s/"
                                                 f"{x['retry']['wall']:.2f}s exit {x['first']['status']}" for x in rows))
        b.note("replay", "\n".join(lines))


SECTIONS = [
    Section("scan", ("rg", "npm"), scan_setup, scan_groups, scan_finish),
    Section("file", ("npm",), file_setup, file_groups),
    Section("commit", ("npm",), commit_setup, commit_groups, commit_finish),
    Section("tools", ("npm",), tools_setup, tools_groups),
    Section("audit", (), audit_setup, audit_groups, audit_finish),
    Section("hooks", ("npm",), hooks_setup, hooks_groups, hooks_finish),
    Section("staged", (), staged_setup, staged_groups, staged_finish),
    Section("range", (), range_setup, range_groups, range_finish),
    Section("ast", ("npm",), ast_setup, ast_groups, ast_finish),
    Section("agent", (), agent_setup, agent_groups, agent_finish),
    Section("memory", (), memory_setup, memory_groups, memory_finish),
    Section("bounds", (), bounds_setup, bounds_groups, bounds_finish),
    Section("replay", ("npm",), replay_setup, replay_groups, replay_finish),
]


# --- command line ------------------------------------------------------------------------------

class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def positive(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"wants a positive whole number, not '{text}'")
    return int(text)


def parse_args(argv) -> argparse.Namespace:
    p = Parser(add_help=False)
    p.add_argument("--only", default=",".join(s.name for s in SECTIONS))
    p.add_argument("--runs", type=positive, default=5)
    p.add_argument("--exe")
    p.add_argument("--before")
    p.add_argument("--verify", action="store_true")
    p.add_argument("--per-pattern", action="store_true")
    p.add_argument("--commits", type=positive, default=5000)
    p.add_argument("--files", type=positive, default=5000)
    p.add_argument("--days", type=positive, default=90)
    p.add_argument("--repo-files", type=positive, default=7800)
    p.add_argument("--ast-corpus", choices=("generated", "npm"), default="generated")
    p.add_argument("--memory-sizes", default="1000,8000")
    p.add_argument("--replay-repos", default="redux,tanstack-query")
    p.add_argument("--replay-commits", type=positive, default=10)
    p.add_argument("-h", "--help", action="store_true")
    opts = p.parse_args(argv)
    if opts.help:
        return opts
    names = [s.name for s in SECTIONS]
    picked = [s for s in opts.only.split(",") if s]
    for s in picked:
        if s not in names:
            raise UsageError(f"unknown section '{s}' (sections: {','.join(names)})")
    if not picked:
        raise UsageError("--only names no section")
    opts.sections = [s for s in SECTIONS if s.name in picked]
    sizes = opts.memory_sizes.split(",")
    if len(sizes) != 2 or not all(x.isdigit() and int(x) > 1 for x in sizes):
        raise UsageError(f"--memory-sizes wants two whole numbers, as 1000,8000, not '{opts.memory_sizes}'")
    return opts


def main(argv) -> int:
    # Output piped into `head` ends quietly.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        opts = parse_args(argv)
    except UsageError as e:
        print(f"bench: {e}", file=sys.stderr)
        return 2
    if opts.help:
        print(__doc__.strip())
        return 0
    if (opts.verify or opts.per_pattern) and "scan" not in [s.name for s in opts.sections]:
        log("--verify and --per-pattern belong to the scan section: ignored")
    try:
        b = Bench(opts)
        b.ensure_programs(sorted({n for s in opts.sections for n in s.needs}))
        b.build()
        load_start = " ".join(Path("/proc/loadavg").read_text().split()[:3])
        for section in opts.sections:
            log(f"section {section.name}")
            ctx = section.setup(b)
            if ctx is None:
                continue
            for group in section.groups(b, ctx):
                b.run_group(section.name, group)
            if section.finish:
                section.finish(b, ctx)
        checker_time_notes(b)
        b.report(opts.sections, load_start)
    except BenchError as e:
        log(str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
