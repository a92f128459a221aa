#!/usr/bin/env python3
"""Checks that the folders of driver/ stand on each other as floors.

Every #include "..." of a driver source is resolved to the folder that holds
the included file; the folder-level graph must have no cycle, and every edge
must point down the floor order below (a folder may include only folders
listed before it, and itself). Prints the graph; exits 1 on a violation.
"""
import os
import re
import sys

FLOORS = ["services", "format", "forms", "setup", "pages", "entry"]

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "driver")
root = os.path.normpath(root)
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
edges = {}
bad = []
for dirpath, _, files in os.walk(root):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(dirpath, name)
        here = os.path.relpath(dirpath, root).split(os.sep)[0]
        if here not in FLOORS:
            bad.append(f"{os.path.relpath(path, root)}: folder '{here}' is not a floor")
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for target in include.findall(text):
            for base in (dirpath, root):
                full = os.path.normpath(os.path.join(base, target))
                if os.path.isfile(full):
                    break
            else:
                continue  # a generated or compiler-provided header
            there = os.path.relpath(full, root).split(os.sep)[0]
            if there == here:
                continue
            edges.setdefault(here, set()).add(there)
            if there not in FLOORS or FLOORS.index(there) > FLOORS.index(here):
                bad.append(f"{os.path.relpath(path, root)} includes {target}: {here} is below {there}")

for floor in FLOORS:
    print(f"{floor:9} -> {', '.join(sorted(edges.get(floor, ()), key=FLOORS.index)) or '(nothing)'}")
# The order check above already rules cycles out; say so explicitly when it fails.
for b in bad:
    print("error:", b)
print("no cycle" if not bad else f"{len(bad)} include(s) break the floors")
sys.exit(1 if bad else 0)
