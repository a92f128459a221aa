#!/usr/bin/env bash
# What one command's state costs the disk: the flushes, renames and
# removals of `setupsim boot --fresh` on the built-in notebook (strace -c
# -f, the whole process), in each --sync mode, and its whole-process wall
# time against its processor time (user and system), the median of
# several runs in turn with the other builds and modes, so that a change of
# the disk's load falls on all alike.
#
#   bench/sync_cost.sh [--runs N]                      this build
#   bench/sync_cost.sh [--runs N] --before SETUPSIM    also another build of
#                                                      setupsim (without --sync)
#
# Each counted run is on a used machine's directory (its first run not
# counted). The state directories are on the disk of the work directory ($TMPDIR, else
# /tmp). Builds the release preset's setupsim first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
runs=9
before=
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--runs N] [--before SETUPSIM]" >&2; exit 2 ;;
  esac
done
if [[ ! -f $build/CMakeCache.txt ]]; then cmake --preset release -S "$root" >/dev/null; fi
cmake --build "$build" -j6 --target setupsim >/dev/null
after=$build/tools/setupsim/setupsim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "<label>|<setupsim> [--sync MODE]", one a line.
configs=()
[[ -n $before ]] && configs+=("before|$before")
for mode in full normal off; do configs+=("--sync $mode|$after --sync $mode"); done

printf 'setupsim boot --fresh, built-in notebook: system calls on the state (strace -c -f)\n'
printf '%-14s %7s %9s %7s %7s\n' "" fsync fdatasync rename unlink
for i in "${!configs[@]}"; do
  label=${configs[$i]%%|*} cmd=${configs[$i]#*|}
  # A used machine's directory, each its own (the first run, not counted,
  # also writes the directory's marker).
  # shellcheck disable=SC2086
  $cmd boot --state "$work/state.$i" >/dev/null
  # shellcheck disable=SC2086
  strace -c -f -o "$work/strace" $cmd boot --fresh --state "$work/state.$i" >/dev/null
  calls() { awk -v s="$1" '$NF == s { print $4; found = 1 } END { if (!found) print 0 }' "$work/strace"; }
  printf '%-14s %7s %9s %7s %7s\n' "$label" "$(calls fsync)" "$(calls fdatasync)" \
    "$(($(calls rename) + $(calls renameat) + $(calls renameat2)))" "$(($(calls unlink) + $(calls unlinkat)))"
done

printf '\nwall time and processor time of the whole process, median of %d runs (load average: %s)\n' "$runs" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" "$runs" "${configs[@]}" <<'EOF'
import os, shlex, statistics, subprocess, sys, time
work, runs, configs = sys.argv[1], int(sys.argv[2]), [c.split("|", 1) for c in sys.argv[3:]]
times = {label: ([], []) for label, _ in configs}
for _ in range(runs):
    for label, cmd in configs:
        args = shlex.split(cmd) + ["boot", "--fresh", "--state", os.path.join(work, "timed." + label.replace(" ", "_"))]
        start = time.perf_counter()
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit(f"{cmd}: exit status {status}")
        times[label][0].append(wall)
        times[label][1].append(usage.ru_utime + usage.ru_stime)
print(f"{'':14} {'wall ms':>9} {'processor ms':>13} {'wall / processor':>17}")
for label, (wall, cpu) in times.items():
    w, c = statistics.median(wall), statistics.median(cpu)
    print(f"{label:14} {w * 1e3:9.1f} {c * 1e3:13.1f} {w / c:17.2f}")
EOF
