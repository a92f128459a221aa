# What bench/export_cost.sh and bench/store_cost.sh share, sourced by both
# with their arguments: the release build (made first), an optional
# "--before SETUPSIM" (another build of setupsim to count in the same run),
# a work directory removed at the end, and the profiles of
# `bench_boot --write-profiles` in $work/profiles. Leaves the remaining
# arguments in $@ of the script.
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
before=
if [[ ${1:-} == --before ]]; then
  before=$(realpath "$2")
  shift 2
fi

if [[ ! -f $build/CMakeCache.txt ]]; then cmake --preset release -S "$root" >/dev/null; fi
cmake --build "$build" -j6 --target bench_boot setupsim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_boot" --write-profiles "$work/profiles"
export build before work
