#!/usr/bin/env bash
# The instructions of a boot, counted by callgrind (which repeats exactly,
# unlike times on a shared machine), split among the driver's own code, the
# simulated firmware and its HII database (bench/callgrind_split.py).
#
#   bench/boot_cost.sh            one boot, and `setupsim boot` as a whole process
#   bench/boot_cost.sh --scaling  boots with 10 to 10,000 strings and log entries
#   bench/boot_cost.sh --by-file  one boot by part and by source file
#
# Builds the release preset first (-O2, DWARF 4 debug information, which the
# installed valgrind reads).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
mode=${1:-}

if [[ ! -f $build/CMakeCache.txt ]]; then cmake --preset release -S "$root" >/dev/null; fi
cmake --build "$build" -j6 --target bench_boot setupsim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the command under callgrind; each client-request dump becomes a file
# $work/cg.out.<pid>.<n> whose trigger line names it.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out.%p" "$@" >"$work/stdout" 2>"$work/valgrind.log" || {
    cat "$work/valgrind.log" >&2
    return 1
  }
}

# "name driver sim hii total" for a dump.
split_dump() {
  local file=$1 name
  name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$file")
  python3 "$root/bench/callgrind_split.py" "$root" "$file" |
    awk -v name="${name:-process}" '{v[$1] = $NF} END {
      printf "%s %d %d %d %d\n", name, v["driver"], v["sim"] + v["hii"], v["hii"], v["total"] }'
}

# The dumps in the order they were made.
dumps() { ls "$work"/cg.out.* | grep -E '\.[0-9]+\.[0-9]+$' | awk -F. '{print $NF, $0}' | sort -n | cut -d' ' -f2; }

# "name driver sim hii total" for each row, in the order the rows were made:
# of the dumps of one name (bench_boot counts each row three times), the one
# with the fewest instructions in all.
rows() {
  for f in $(dumps); do split_dump "$f"; done |
    awk '!($1 in best) { order[++n] = $1 } !($1 in best) || $5 < total[$1] { best[$1] = $0; total[$1] = $5 }
         END { for (i = 1; i <= n; ++i) print best[order[i]] }'
}

if [[ $mode == --scaling ]]; then
  count "$build/bench/bench_boot" --scaling
  echo "Instructions per boot and per entry (callgrind, the fewest of 3 boots; per entry: beyond the boot with none)"
  printf '%-8s %8s %14s %14s %14s %14s\n' what entries "driver" "simulator" "of it HII" "boot total"
  rows | awk '
    { split($1, w, "-"); what = w[1]; n = w[2] + 0
      if (n == 0) { d0[what] = $2; s0[what] = $3; h0[what] = $4; t0[what] = $5 }
      printf "%-8s %8d %14d %14d %14d %14d\n", what, n, $2, $3, $4, $5
      if (n > 0) printf "%-8s %8s %14.1f %14.1f %14.1f %14.1f  per entry\n", "", "",
                 ($2 - d0[what]) / n, ($3 - s0[what]) / n, ($4 - h0[what]) / n, ($5 - t0[what]) / n }'
  grep -q "logs: not measured" "$work/stdout" && grep "logs: not measured" "$work/stdout"
  exit 0
fi

count "$build/bench/bench_boot"
if [[ $mode == --by-file ]]; then
  echo "Instructions of one boot by part and by source file (callgrind; the first of the 3 boots counted)"
  python3 "$root/bench/callgrind_split.py" "$root" "$(dumps | head -n 1)" --by-file >"$work/by-file"
  head -n 30 "$work/by-file"
  exit 0
fi
read -r _ driver simulator hii boot_total < <(rows | head -n 1)
rm -f "$work"/cg.out.*
mkdir "$work/state"
count "$build/tools/setupsim/setupsim" boot --fresh --state "$work/state"
read -r _ _ _ _ process_total < <(split_dump "$(ls "$work"/cg.out.*)")

echo "Instructions of one boot of the built-in notebook (callgrind, the fewest of 3 boots)"
printf '  %-44s %12d\n' "driver's own code" "$driver" "simulator (firmware, services, HII database)" "$simulator" \
  "  of it the simulated HII database" "$hii" "the boot as a whole" "$boot_total" \
  "setupsim boot --fresh, whole process" "$process_total"
"$build/bench/bench_boot" | sed -n '3,$p'
