#!/usr/bin/env bash
# The instructions of a boot over a large variable store (callgrind, which
# repeats exactly): `setupsim show` on a state directory whose store holds
# the built-in notebook's variables and N more (0, 1,000, 10,000, 100,000;
# the profiles variables-N.json of `bench_boot --write-profiles`, whose
# variables seed the store), and what each stored variable adds: the
# instructions beyond the boot over none, divided by N. The driver reads
# none of them. For the largest store the figure is split by where it goes:
# reading the profile, checking it (the trial machine), reading the store's
# file, the store's saves, and the rest. Then the same stores shown with the
# built-in notebook's profile: the cost of the variables a machine stored,
# without that of a profile that lists them.
#
#   bench/store_cost.sh                     this build
#   bench/store_cost.sh --before SETUPSIM   also another build of setupsim, in the
#                                           same run, and the ratio of the two
#
# The state directory is seeded by `setupsim boot --fresh` first (not
# counted), then copied for each counted run. Builds the release preset
# first; runs up to 6 commands at a time (cores 2-14), which does not change
# the counts.
set -euo pipefail
source "$(dirname "$0")/command_cost.sh"
counts=(0 1000 10000 100000)
largest=100000


# Runs one: "<tag> <count>", leaving the count in $work/count.<tag>.<n> and
# the dump in $work/cg.<tag>.<n>. A tag "<build>.stored" counts the `show`
# with the built-in notebook's profile in place of the one that seeded the
# store: the same store, its variables stored on the machine but listed in
# no profile that the command reads.
count_one() {
  local tag=$1 n=$2 exe
  exe=$build/tools/setupsim/setupsim
  [[ $tag == before* ]] && exe=$before
  local profile=$work/profiles/variables-$n.json state=$work/state.$tag.$n shown=()
  [[ $tag == *.stored ]] || shown=(--profile "$profile")
  "$exe" boot --fresh --state "$state.seed" --profile "$profile" >/dev/null
  cp -r "$state.seed" "$state"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.$tag.$n" "$exe" show --state "$state" \
    "${shown[@]}" >/dev/null 2>"$work/log.$tag.$n" || {
    cat "$work/log.$tag.$n" >&2
    return 1
  }
  sed -n 's/.*Collected : //p' "$work/log.$tag.$n" >"$work/count.$tag.$n"
}
export -f count_one
for tag in after ${before:+before} after.stored ${before:+before.stored}; do
  for n in "${counts[@]}"; do echo "$tag $n"; done
done | taskset -c 2-14 xargs -P 6 -L 1 bash -c 'count_one "$@"' _

get() { cat "$work/count.$1"; }
for form in "" .stored; do
if [[ -z $form ]]; then
  printf 'setupsim show over a store of N more variables: instructions of the whole process (callgrind)\n'
else
  printf '\nthe same, shown with the built-in profile (the variables stored, in no profile read)\n'
fi
if [[ -n $before ]]; then
  printf '%8s %15s %12s %15s %12s %9s\n' variables before "per variable" after "per variable" "× fewer"
else
  printf '%8s %15s %12s\n' variables instructions "per variable"
fi
for n in "${counts[@]}"; do
  a=$(get "after$form.$n") a0=$(get "after$form.0")
  if [[ -n $before ]]; then
    b=$(get "before$form.$n") b0=$(get "before$form.0")
    awk -v n="$n" -v a="$a" -v a0="$a0" -v b="$b" -v b0="$b0" 'BEGIN {
      pa = n ? sprintf("%.0f", (a - a0) / n) : "-"; pb = n ? sprintf("%.0f", (b - b0) / n) : "-"
      printf "%8d %15.0f %12s %15.0f %12s %9.2f\n", n, b, pb, a, pa, b / a }'
  else
    awk -v n="$n" -v a="$a" -v a0="$a0" 'BEGIN {
      printf "%8d %15.0f %12s\n", n, a, n ? sprintf("%.0f", (a - a0) / n) : "-" }'
  fi
done
done

# Where a store of the largest size goes, per variable: each part's
# inclusive instructions (callgrind_annotate) beyond the same part's over
# none, divided by N.
part() {  # <dump> <function name as callgrind_annotate prints it>
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null | awk -v f="$2" '
    index($0, f) { gsub(",", "", $1); if ($1 + 0 > best) best = $1 + 0 } END { print best + 0 }'
}
# "<profile> <check> <store read> <saves> <total>" per variable.
parts() {
  local tag=$1 v=() f
  for f in "sim::LoadProfile(" "sim::browser::CheckProfile(" "sim::VariableStore::Load()"; do
    v+=("$(part "$work/cg.$tag.$largest" "$f") $(part "$work/cg.$tag.0" "$f")")
  done
  # The saves: each change's write of the whole file (VariableStore::Save,
  # up to 1 January 2027), or the commits that write the state files once
  # a command (StateWrites::Commit); a build has one of the two.
  v+=("$(($(part "$work/cg.$tag.$largest" "sim::VariableStore::Save()") + $(part "$work/cg.$tag.$largest" \
    "sim::StateWrites::Commit()"))) $(($(part "$work/cg.$tag.0" "sim::VariableStore::Save()") + $(part \
    "$work/cg.$tag.0" "sim::StateWrites::Commit()")))")
  v+=("$(get "$tag.$largest") $(get "$tag.0")")
  printf '%s\n' "${v[@]}" | awk -v n="$largest" '
    function r(x) { x = int(x + (x < 0 ? -0.5 : 0.5)); return x == 0 ? 0 : x }
    { d[NR] = ($1 - $2) / n }
    END { printf "%d %d %d %d %d\n", r(d[1]), r(d[2] - d[1]), r(d[3]), r(d[4]), r(d[5] - d[2] - d[3] - d[4]) }'
}
printf '\nper variable of the store of %d, by part\n' "$largest"
read -r -a after_parts < <(parts after)
[[ -n $before ]] && read -r -a before_parts < <(parts before)
names=("reading the profile" "the trial machine that checks it" "reading the store's file" "the store's saves"
       "the rest")
printf '%-36s %12s %12s\n' part "${before:+before}" after
for i in "${!names[@]}"; do
  printf '%-36s %12s %12s\n' "${names[$i]}" "${before:+${before_parts[$i]}}" "${after_parts[$i]}"
done
