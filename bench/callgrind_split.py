#!/usr/bin/env python3
"""Splits the instructions of a callgrind profile among the parts of the program.

    bench/callgrind_split.py SOURCE_ROOT callgrind.out [--by-file]

Every function is given a part by its object and source file:

    driver     the driver module (SetupDriver.so)
    hii        the simulated HII database (sim/hii/, and the database core
               in firmware/shared/hii/ that the simulator builds)
    sim        the rest of the simulated firmware (sim/, not sim/browser/)
    setupsim   the program around it (tools/, sim/browser/)

Library code (the C and C++ libraries, the dynamic loader, headers of
templates instantiated outside the tree) has no part of its own: its
instructions go to the parts that called it, split by the calls' inclusive
costs, down to the next function that has a part. What no part called
(process start, the loader) is "start and libraries".

Prints "part instructions" lines (and, with --by-file, the cost of each
source file of the tree), then "total instructions".
"""
import collections
import os
import re
import sys

PART_ORDER = ["driver", "hii", "sim", "setupsim", "start and libraries"]


def parse(path):
    """Returns (self cost by function, call edges, file and object by function, total)."""
    names = {"ob": {}, "fl": {}, "fn": {}}
    kind_of = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl",
               "cfl": "fl", "fn": "fn", "cfn": "fn"}
    self_cost = collections.Counter()
    edges = collections.Counter()  # (caller, callee) -> inclusive instructions
    where = {}  # function -> (object, file)
    total = 0
    ob = fl = fn = None
    cob = cfn = None
    in_call = False
    entry = re.compile(r"^(ob|fl|fi|fe|fn|cob|cfi|cfl|cfn)=(.*)$")
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if in_call:
                    edges[(fn, (cob or ob, cfn))] += cost
                    in_call = False
                    cob = None
                else:
                    self_cost[fn] += cost
                continue
            if line.startswith("calls="):
                in_call = True
                continue
            if line.startswith(("summary:", "totals:")):
                total = max(total, int(line.split()[1]))
                continue
            m = entry.match(line)
            if not m:
                continue
            key, value = m.groups()
            space = names[kind_of[key]]
            idm = re.match(r"^\((\d+)\)(?: (.*))?$", value)
            if idm:
                if idm.group(2) is not None:
                    space[idm.group(1)] = idm.group(2)
                name = space.get(idm.group(1), "?")
            else:
                name = value
            if key == "ob":
                ob = name
            elif key == "fl":
                fl = name
            elif key == "fn":
                fn = (ob, name)
                where.setdefault(fn, (ob, fl))
            elif key == "cob":
                cob = name
            elif key == "cfn":
                cfn = name
    if total == 0:
        total = sum(self_cost.values())
    return self_cost, edges, where, total


def part_of(function, where, root):
    obj, file = where.get(function, (function[0], None))
    if obj and os.path.basename(obj).startswith("SetupDriver"):
        return "driver"
    if not file or not file.startswith(root):
        return None
    rel = file[len(root):]
    if rel.startswith("sim/hii/") or rel.startswith("firmware/shared/hii/"):
        return "hii"
    if rel.startswith("sim/browser/") or rel.startswith("tools/"):
        return "setupsim"
    if rel.startswith("sim/") or rel.startswith("firmware/shared/"):
        return "sim"
    if rel.startswith("driver/"):
        return "driver"
    return None


def split(path, root):
    self_cost, edges, where, total = parse(path)
    out_edges = collections.defaultdict(list)
    for (caller, callee), cost in edges.items():
        out_edges[caller].append((callee, cost))
    functions = set(self_cost) | {c for c, _ in edges} | {c for _, c in edges}
    part = {f: part_of(f, where, root) for f in functions}

    # For library code, the share of its inclusive cost that stays in
    # library code before reaching a function with a part.
    inclusive = {f: self_cost[f] + sum(c for _, c in out_edges[f]) for f in functions}
    share = {f: 1.0 for f in functions if part[f] is None}
    for _ in range(60):
        for f in share:
            if inclusive[f] == 0:
                continue
            kept = self_cost[f] + sum(c * share[g] for g, c in out_edges[f] if g in share)
            share[f] = min(1.0, kept / inclusive[f])

    owned = collections.Counter()  # function with a part -> its instructions
    for f in functions:
        if part[f] is None:
            continue
        owned[f] = self_cost[f] + sum(c * share[g] for g, c in out_edges[f] if g in share)
    parts = collections.Counter()
    files = collections.Counter()
    for f, cost in owned.items():
        parts[part[f]] += cost
        file = where.get(f, (None, None))[1] or "?"
        files[file[len(root):] if file.startswith(root) else os.path.basename(f[0] or "?")] += cost
    parts["start and libraries"] = total - sum(parts.values())
    return parts, files, total


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    root = os.path.abspath(argv[1]) + "/"
    parts, files, total = split(argv[2], root)
    for p in PART_ORDER:
        print(f"{p} {round(parts[p])}")
    if "--by-file" in argv:
        for file, cost in files.most_common():
            if cost >= 1000:
                print(f"file {file} {round(cost)}")
    print(f"total {total}")


if __name__ == "__main__":
    main(sys.argv)
