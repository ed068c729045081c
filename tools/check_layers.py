#!/usr/bin/env python3
"""Checks that every #include between layers of src/ points downwards.

The layers and their dependencies are read from the korvessa_layer(...) lines
of CMakeLists.txt; a file may include headers of its own layer and of the
layers its layer depends on, directly or through others. A file belongs to the
layer with the longest matching folder (src/reports/audit/x.cpp is
reports/audit). Exits 1 and lists each include that points elsewhere.

    python3 tools/check_layers.py [checkout]
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
cmake = (root / "CMakeLists.txt").read_text()

deps = {}
for path, args in re.findall(r"^korvessa_layer\((\S+)((?:\s+[^)\s]+)*)\s*\)", cmake, re.M):
    deps[path] = [a[len("korvessa_"):] for a in args.split() if a.startswith("korvessa_")]
by_target = {p.replace("/", "_"): p for p in deps}


def layer_of(rel):
    best = None
    for p in deps:
        if (rel == p or rel.startswith(p + "/")) and (best is None or len(p) > len(best)):
            best = p
    return best


def below(layer, seen=None):
    seen = set() if seen is None else seen
    for target in deps.get(layer, []):
        d = by_target.get(target)
        if d and d not in seen:
            seen.add(d)
            below(d, seen)
    return seen


include = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
faults = []
for f in sorted((root / "src").rglob("*")):
    if f.suffix not in (".cpp", ".hpp"):
        continue
    rel = f.relative_to(root / "src").as_posix()
    own = layer_of(rel)
    if own is None:  # main.cpp links every layer
        continue
    allowed = below(own) | {own}
    for name in include.findall(f.read_text()):
        target = layer_of(name)
        if target is not None and target not in allowed:
            faults.append(f"src/{rel}: includes {name} ({own} -> {target})")

print("\n".join(faults) if faults else f"{len(deps)} layers, every include points downwards")
sys.exit(1 if faults else 0)
