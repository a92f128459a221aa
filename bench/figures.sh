#!/usr/bin/env bash
# Every figure of docs/PERFORMANCE.md in one run, in the order the document
# gives them: the engines on the clock and in instructions (with the sizes of
# the image after each), one boot by part, the scaling table, the boot by
# source file, the export and listings by their size, and a boot over large
# stores.
#
#   bench/figures.sh            builds the release preset, then runs them all
#
# Each step is also a command of its own (see docs/PERFORMANCE.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ ! -f build-release/CMakeCache.txt ]]; then cmake --preset release >/dev/null; fi
cmake --build --preset release -j6 --target bench_format bench_boot setupsim >/dev/null

step() { printf '\n==== %s\n' "$*"; "$@"; }
# The clock run's own progress lines (each benchmark's fastest repetition)
# are left out: its table follows them.
printf '\n==== build-release/bench/bench_format\n'
build-release/bench/bench_format | sed -n '/^Times:/,$p'
step build-release/bench/bench_format --instructions
step bench/boot_cost.sh
step bench/boot_cost.sh --scaling
step bench/boot_cost.sh --by-file
step bench/export_cost.sh
step bench/store_cost.sh
