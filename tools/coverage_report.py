#!/usr/bin/env python3
"""The coverage figures of driver/ and its unreached branches, from llvm-cov export.

Reads, for every instrumented binary, its `llvm-cov export -format=lcov`
(N.info: lines and functions) and `-format=text` (N.json: branches with
their places), as tools/coverage.sh writes them into one directory. A line,
function or branch outcome counts as reached when any binary's export shows
it reached (the profile already sums a function's counters over the
binaries that run it; taking the maximum keeps a function that many
binaries carry from counting twice). The figures are summed per directory
of driver/, and every branch outcome that no test reached is listed with its
reason from the reasons file. A reason is keyed by file, function,
condition text and the outcome never taken, so it survives edits that move
lines; an unreached outcome without a reason is listed with "no reason
recorded" and printed as a reasons entry to fill in.

  coverage_report.py EXPORTS_DIR --root SRC --reasons REASONS.json
                     --summary OUT.md [--files FILES.md] [--update-docs DOC.md]

--update-docs rewrites the part of DOC.md between the markers
<!-- coverage:begin --> and <!-- coverage:end -->.
"""
import argparse
import json
import os
import re
import subprocess
import sys

BEGIN = "<!-- coverage:begin -->"
END = "<!-- coverage:end -->"
KINDS = ("lines", "branches", "functions")


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["llvm-cxxfilt"], input="\n".join(names), capture_output=True, text=True, check=True)
    return dict(zip(names, out.stdout.splitlines()))


def short_function(demangled):
    """'file.cpp:(anonymous namespace)::Foo<char>(int, char*)' -> 'Foo'."""
    name = re.sub(r"^[^:(<]*\.(cpp|h):", "", demangled)  # the file that names a local function
    name = name.replace("(anonymous namespace)::", "")
    depth, cut = 0, len(name)
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            cut = i
            break
    name = name[:cut]
    while "<" in name:
        name = re.sub(r"<[^<>]*>", "", name)
    return name.split(" ")[-1]


def condition_text(lines, ls, cs, le, ce):
    if ls == le:
        text = lines[ls - 1][cs - 1:ce - 1]
    else:
        text = lines[ls - 1][cs - 1:] + " " + " ".join(l.strip() for l in lines[ls:le - 1]) + " " + \
            lines[le - 1][:ce - 1]
    return " ".join(text.split())


def percent(covered, count):
    return "%d/%d (%.1f%%)" % (covered, count, 100.0 * covered / count) if count else "-"


def read_lcov(path, driver, lines, functions):
    current = None
    first_lines = {}
    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("SF:"):
                current = line[3:] if line[3:].startswith(driver) else None
                first_lines = {}
            elif current is None:
                continue
            elif line.startswith("DA:"):
                number, count = line[3:].split(",")[:2]
                key = (current, int(number))
                lines[key] = max(lines.get(key, 0), int(count))
            elif line.startswith("FN:"):
                number, name = line[3:].split(",", 1)
                first_lines[name] = int(number)
            elif line.startswith("FNDA:"):
                count, name = line[5:].split(",", 1)
                key = (current, name)
                functions[key] = max(functions.get(key, 0), int(count))


def read_branches(path, driver, outcomes):
    with open(path) as f:
        data = json.load(f)["data"][0]
    for fn in data["functions"]:
        for b in fn.get("branches", []):
            ls, cs, le, ce, taken, not_taken, file_id = b[:7]
            file = fn["filenames"][file_id]
            if not file.startswith(driver):
                continue
            o = outcomes.setdefault((file, ls, cs, le, ce), {"true": 0, "false": 0, "functions": set()})
            o["true"] = max(o["true"], taken)
            o["false"] = max(o["false"], not_taken)
            o["functions"].add(fn["name"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exports")
    ap.add_argument("--root", required=True)
    ap.add_argument("--reasons", required=True)
    ap.add_argument("--summary", required=True)
    ap.add_argument("--files")
    ap.add_argument("--update-docs")
    args = ap.parse_args()

    driver = os.path.join(args.root, "driver") + os.sep
    rel = lambda path: os.path.relpath(path, args.root)

    lines, functions, outcomes = {}, {}, {}
    for entry in sorted(os.listdir(args.exports)):
        path = os.path.join(args.exports, entry)
        if entry.endswith(".info"):
            read_lcov(path, driver, lines, functions)
        elif entry.endswith(".json"):
            read_branches(path, driver, outcomes)
    names = {name for _, name in functions}
    for o in outcomes.values():
        names |= o["functions"]
    plain = demangle(sorted(names))

    # Figures per file. A function counts once per plain name and file:
    # template instantiations and the copies of several binaries are one
    # function of the source.
    per_file = {}

    def figure(file, kind):
        return per_file.setdefault(file, {k: [0, 0] for k in KINDS})[kind]

    for (file, _), count in lines.items():
        acc = figure(file, "lines")
        acc[0] += count > 0
        acc[1] += 1
    merged = {}
    for (file, name), count in functions.items():
        key = (file, short_function(plain.get(name, name)))
        merged[key] = max(merged.get(key, 0), count)
    for (file, _), count in merged.items():
        acc = figure(file, "functions")
        acc[0] += count > 0
        acc[1] += 1
    for (file, *_), o in outcomes.items():
        acc = figure(file, "branches")
        acc[0] += (o["true"] > 0) + (o["false"] > 0)
        acc[1] += 2

    groups = {}
    total = {k: [0, 0] for k in KINDS}
    for file, f in per_file.items():
        g = groups.setdefault(os.path.dirname(rel(file)) + "/", {k: [0, 0] for k in KINDS})
        for kind in KINDS:
            for acc in (g[kind], total[kind]):
                acc[0] += f[kind][0]
                acc[1] += f[kind][1]

    with open(args.reasons) as f:
        reasons = json.load(f)
    known = {(r["file"], r["function"], r["condition"], r["never"]): r["reason"] for r in reasons}
    used = set()

    sources = {}
    unreached = []
    for (path, ls, cs, le, ce), o in sorted(outcomes.items()):
        if path not in sources:
            with open(path, encoding="utf-8") as f:
                sources[path] = f.read().splitlines()
        condition = condition_text(sources[path], ls, cs, le, ce)
        function = sorted({short_function(plain.get(n, n)) for n in o["functions"]})[0]
        for side in ("true", "false"):
            if o[side]:
                continue
            key = (rel(path), function, condition, side)
            used.add(key)
            unreached.append((rel(path), ls, function, condition, side, known.get(key)))

    out = ["| Part of `driver/` | Lines | Branches | Functions |", "|---|---|---|---|"]
    for group in sorted(groups):
        g = groups[group]
        out.append("| `%s` | %s | %s | %s |" % (group[len("driver/"):] or "./", percent(*g["lines"]),
                                               percent(*g["branches"]), percent(*g["functions"])))
    out.append("| all | %s | %s | %s |" % (percent(*total["lines"]), percent(*total["branches"]),
                                          percent(*total["functions"])))
    out.append("")
    never_called = sorted((rel(f), n) for (f, n), count in merged.items() if count == 0)
    if never_called:
        out.append("Functions no test calls: %s." % ", ".join("`%s` (`%s`)" % (n, f[len("driver/"):])
                                                           for f, n in never_called))
        out.append("")
    if unreached:
        out.append("Branch outcomes no test reaches (%d):" % len(unreached))
        out.append("")
        out.append("| Where | Condition | Never | Why |")
        out.append("|---|---|---|---|")
        for path, line, function, condition, side, reason in unreached:
            out.append("| `%s:%d` `%s` | `%s` | %s | %s |" % (path[len("driver/"):], line, function,
                                                            condition.replace("|", "\\|"), side,
                                                            reason or "no reason recorded"))
    else:
        out.append("Every branch outcome is reached by a test.")
    text = "\n".join(out) + "\n"

    with open(args.summary, "w") as f:
        f.write(text)
    if args.files:
        with open(args.files, "w") as f:
            f.write("| File | Lines | Branches | Functions |\n|---|---|---|---|\n")
            for file in sorted(per_file):
                p = per_file[file]
                f.write("| `%s` | %s | %s | %s |\n" % (rel(file), percent(*p["lines"]), percent(*p["branches"]),
                                                    percent(*p["functions"])))
    sys.stdout.write(text)

    missing = [u for u in unreached if u[5] is None]
    if missing:
        print("\ncoverage: %d unreached outcomes have no reason; entries for %s:" % (len(missing), args.reasons))
        print(json.dumps([{"file": p, "function": fn, "condition": c, "never": s, "reason": ""}
                          for p, _, fn, c, s, _ in missing], indent=2))
    stale = [k for k in known if k not in used]
    if stale:
        print("\ncoverage: %d reasons match no unreached outcome any more (reached now, or the code changed):"
              % len(stale))
        for k in stale:
            print("  %s %s: %s (never %s)" % k)

    if args.update_docs:
        with open(args.update_docs, encoding="utf-8") as f:
            doc = f.read()
        if BEGIN not in doc or END not in doc:
            sys.exit("coverage: %s has no coverage markers" % args.update_docs)
        head, rest = doc.split(BEGIN, 1)
        _, tail = rest.split(END, 1)
        with open(args.update_docs, "w", encoding="utf-8") as f:
            f.write(head + BEGIN + "\n" + text + END + tail)
        print("coverage: figures written into %s" % args.update_docs)


if __name__ == "__main__":
    main()
