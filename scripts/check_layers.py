#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header from a folder at its own level or above.

The layers, bottom first. A folder may include its own headers and those of folders in lower
layers; folders that share a layer are peers and include none of each other.
"""
import pathlib
import re
import sys

LAYERS = [
    ["util"],
    ["finding", "git", "regex_engine"],
    ["rules"],
    ["config"],
    ["enumerate"],
    ["scan", "ast", "checkers"],
    ["ratchet"],
    ["gate"],
    ["stats", "install"],
    ["audit", "selftest", "init", "agent"],
    ["cli"],
]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".inc") or path.parent == src:
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in LEVEL:
            problems.append(f"{path.relative_to(src)}: folder {folder} has no layer (add it to {__file__})")
            continue
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target == folder or target not in LEVEL:
                continue
            if LEVEL[target] >= LEVEL[folder]:
                kind = "a peer" if LEVEL[target] == LEVEL[folder] else "a folder above it"
                problems.append(f"{path.relative_to(src)}: includes {target}/, {kind}")
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
