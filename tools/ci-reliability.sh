#!/usr/bin/env bash
# Reliability checks, run by CI after the normal test command:
#   1. the whole test suite built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (preset "sanitize", build-sanitize/); a
#      sanitizer report fails its test and so the run. The QEMU boot test
#      is left to the normal run.
#   2. every libFuzzer target (build-sanitize/fuzz/*_fuzz) for a bounded
#      time over a copy of its committed corpus; any finding fails the run
#      and is kept in build-sanitize/fuzz/findings/.
#
#   FUZZ_SECONDS=30     seconds per fuzz target (0: build them, fuzz none)
#   FUZZ_TARGETS="a b"  only these targets
#   SETUP_RELIABILITY_FULL=1  the sweeps, the fault pairs and the integrity
#                             property in full
# The run ends with its wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
elapsed() { echo "ci-reliability: $(($(date +%s) - started)) s in all"; }
trap elapsed EXIT

seconds=${FUZZ_SECONDS:-30}
build=build-sanitize

cmake --preset sanitize
cmake --build --preset sanitize
# Sanitizer reports end the program with an error, which fails the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The fuzz targets run even when a test failed, so that one run shows both.
tests_status=0
ctest --preset sanitize -LE qemu || tests_status=$?

if [ "$seconds" = 0 ]; then
  exit "$tests_status"
fi
shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "ci-reliability: no fuzz targets in $build/fuzz (they need clang)" >&2
  exit 1
fi

findings=$build/fuzz/findings
mkdir -p "$findings"
failed=()
summary=()
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then
    continue
  fi
  work=$(mktemp -d)
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=4096
        -artifact_prefix="$findings/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  if [ -f "fuzz/$name.options" ]; then
    while read -r option; do
      [[ -z "$option" || "$option" == \#* ]] || args+=("$option")
    done < "fuzz/$name.options"
  fi
  log=$build/fuzz/$name.log
  echo "ci-reliability: fuzzing $name for $seconds s"
  status=0
  "$target" "${args[@]}" "$work" "fuzz/corpus/$name" > "$log" 2>&1 || status=$?
  rm -rf "$work"
  executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    failed+=("$name")
    summary+=("$name: FINDING after ${executions:-?} executions (log $log, input in $findings)")
  else
    summary+=("$name: ${executions:-?} executions in $seconds s, no finding")
  fi
done

echo "ci-reliability: fuzz figures"
for line in "${summary[@]}"; do echo "  $line"; done
if [ ${#failed[@]} -ne 0 ]; then
  echo "ci-reliability: findings in: ${failed[*]}" >&2
  exit 1
fi
if [ "$tests_status" -ne 0 ]; then
  echo "ci-reliability: tests of the sanitizer build failed" >&2
fi
exit "$tests_status"
