#!/usr/bin/env bash
# The instructions of whole setupsim commands (callgrind, which repeats
# exactly), on the built-in notebook with 0, 100, 1,000 and 10,000 more log
# entries or strings (the profiles of `bench_boot --write-profiles`), and what
# each entry adds: (instructions with n - instructions with none) / n. The
# last column divides the cost per entry at 10,000 by the cost at 100: 1.0
# for a command whose cost grows linearly with what it lists.
#
#   bench/export_cost.sh                      export --json, forms --json, forms, show
#   bench/export_cost.sh 'export --json'      one command (or several, each quoted)
#   bench/export_cost.sh --before SETUPSIM    the same also with another build of
#                                             setupsim, in the same run, and the ratio
#                                             of its instructions to ours
#
# Each command runs with --fresh on a state directory of its own. Builds the
# release preset first; runs up to 6 commands at a time (cores 2-14), which
# does not change the counts.
set -euo pipefail
source "$(dirname "$0")/command_cost.sh"
commands=("$@")
[[ ${#commands[@]} -gt 0 ]] || commands=("export --json" "forms --json" "forms" "show")
counts=(0 100 1000 10000)

families=(strings)
[[ -f $work/profiles/logs-0.json ]] && families+=(logs)

# One line per run: "<binary tag> <command index> <family> <count>".
runs() {
  local tag i f n
  for tag in after ${before:+before}; do
    for i in "${!commands[@]}"; do
      for f in "${families[@]}"; do
        for n in "${counts[@]}"; do echo "$tag $i $f $n"; done
      done
    done
  done
}

# Runs one, leaving its instruction count in $work/count.<tag>.<i>.<family>.<n>.
count_one() {
  local tag=$1 i=$2 f=$3 n=$4 exe id
  exe=$build/tools/setupsim/setupsim
  [[ $tag == before ]] && exe=$before
  id=$tag.$i.$f.$n
  read -r -a args <<<"${commands[$i]}"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$exe" "${args[@]}" --fresh \
    --state "$work/state.$id" --profile "$work/profiles/$f-$n.json" >/dev/null 2>"$work/log.$id" || {
    cat "$work/log.$id" >&2
    return 1
  }
  sed -n 's/.*Collected : //p' "$work/log.$id" >"$work/count.$id"
}
export -f count_one
export commands_text
commands_text=$(printf '%s\n' "${commands[@]}")
runs | taskset -c 2-14 xargs -P 6 -L 1 bash -c 'mapfile -t commands <<<"$commands_text"; count_one "$@"' _

get() { cat "$work/count.$1"; }
for i in "${!commands[@]}"; do
  printf '\nsetupsim %s: instructions of the whole process (callgrind)\n' "${commands[$i]}"
  if [[ -n $before ]]; then
    printf '%-8s %7s %15s %12s %15s %12s %9s\n' what entries before "per entry" after "per entry" "× fewer"
  else
    printf '%-8s %7s %15s %12s\n' what entries instructions "per entry"
  fi
  for f in "${families[@]}"; do
    a0=$(get "after.$i.$f.0")
    [[ -n $before ]] && b0=$(get "before.$i.$f.0")
    for n in "${counts[@]}"; do
      a=$(get "after.$i.$f.$n")
      if [[ -n $before ]]; then
        b=$(get "before.$i.$f.$n")
        awk -v f="$f" -v n="$n" -v a="$a" -v a0="$a0" -v b="$b" -v b0="$b0" 'BEGIN {
          pa = n ? sprintf("%.1f", (a - a0) / n) : "-"; pb = n ? sprintf("%.1f", (b - b0) / n) : "-"
          printf "%-8s %7d %15.0f %12s %15.0f %12s %9.2f\n", f, n, b, pb, a, pa, b / a }'
      else
        awk -v f="$f" -v n="$n" -v a="$a" -v a0="$a0" 'BEGIN {
          printf "%-8s %7d %15.0f %12s\n", f, n, a, n ? sprintf("%.1f", (a - a0) / n) : "-" }'
      fi
    done
    for tag in ${before:+before} after; do
      p100=$(awk -v a="$(get "$tag.$i.$f.100")" -v a0="$(get "$tag.$i.$f.0")" 'BEGIN { print (a - a0) / 100 }')
      p10k=$(awk -v a="$(get "$tag.$i.$f.10000")" -v a0="$(get "$tag.$i.$f.0")" 'BEGIN { print (a - a0) / 10000 }')
      awk -v f="$f" -v t="$tag" -v x="$p100" -v y="$p10k" 'BEGIN {
        printf "%-8s per entry at 10,000 / per entry at 100 (%s): %.2f\n", f, t, y / x }'
    done
  done
done
