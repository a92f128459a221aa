#!/usr/bin/env bash
# Reliability checks, run by CI after the normal test command:
#   1. the whole test suite built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (preset "sanitize", build-sanitize/), the
#      fault sweeps as a fixed-seed sample in a time budget
#      (SETUP_RELIABILITY_SWEEPS=sample, docs/RELIABILITY.md); a sanitizer
#      report fails its test and so the run. The QEMU tests are left to the
#      normal run.
#   2. every libFuzzer target (build/fuzz/*_fuzz: the fuzz targets carry the
#      sanitizers in every build, so the default build's are the ones
#      fuzzed, built here if missing) for a bounded time over a copy of its
#      committed corpus, one target per processor at a time; any finding
#      fails the run and is kept in build/fuzz/findings/.
#
#   FUZZ_BUDGET=180     wall seconds for all fuzz targets together: each
#                       gets FUZZ_BUDGET x processors / targets seconds, at
#                       most 30 and at least 10 (so the fuzzing of a new
#                       target comes out of the others' share)
#   FUZZ_SECONDS=30     seconds per target instead (0: build them, fuzz none)
#   FUZZ_JOBS=N         targets fuzzed at once (default: the processors this
#                       runs on, nproc)
#   FUZZ_TARGETS="a b"  only these targets
#   SETUP_RELIABILITY_SWEEPS=...  how the sweeps run under the sanitizers
#                       (default here: sample; SETUP_RELIABILITY_FULL=1: all)
# The run ends with the wall time of each stage.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/stages.sh
stages_begin

build=build-sanitize
fuzz_build=build
jobs=${FUZZ_JOBS:-$(nproc)}

stage "sanitizer build" bash -c 'cmake --preset sanitize && cmake --build --preset sanitize'
# Sanitizer reports end the program with an error, which fails the test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export SETUP_RELIABILITY_SWEEPS=${SETUP_RELIABILITY_SWEEPS:-sample}
# The fuzz targets run even when a test failed, so that one run shows both.
tests_status=0
stage "sanitizer tests" ctest --preset sanitize -LE qemu || tests_status=$?

if [ ! -f "$fuzz_build/CMakeCache.txt" ]; then
  cmake --preset default
fi
stage "fuzz targets build" cmake --build --preset default --target fuzz_targets
shopt -s nullglob
targets=()
for target in "$fuzz_build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  if [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]]; then
    targets+=("$target")
  fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "ci-reliability: no fuzz targets in $fuzz_build/fuzz (they need clang)" >&2
  exit 1
fi
if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
else
  seconds=$((${FUZZ_BUDGET:-180} * jobs / ${#targets[@]}))
  seconds=$((seconds > 30 ? 30 : seconds < 10 ? 10 : seconds))
fi
if [ "$seconds" = 0 ]; then
  exit "$tests_status"
fi

findings=$fuzz_build/fuzz/findings
mkdir -p "$findings"

# One target: its log in $fuzz_build/fuzz/<name>.log, and a line
# "<status> <wall seconds> <executions>" in <name>.result.
fuzz_one() {
  local target=$1 name started status=0 work log executions
  name=$(basename "$target" _fuzz)
  log=$fuzz_build/fuzz/$name.log
  work=$(mktemp -d)
  local args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=4096
              -artifact_prefix="$findings/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  if [ -f "fuzz/$name.options" ]; then
    while read -r option; do
      [[ -z "$option" || "$option" == \#* ]] || args+=("$option")
    done < "fuzz/$name.options"
  fi
  started=$(date +%s)
  "$target" "${args[@]}" "$work" "fuzz/corpus/$name" > "$log" 2>&1 || status=$?
  rm -rf "$work"
  executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  echo "$status $(($(date +%s) - started)) ${executions:-?}" > "$fuzz_build/fuzz/$name.result"
}

echo "ci-reliability: fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time"
fuzz_started=$(date +%s)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "ci-reliability: fuzzing $(basename "$target" _fuzz)"
  rm -f "$fuzz_build/fuzz/$(basename "$target" _fuzz).result"
  fuzz_one "$target" &
done
wait
fuzz_wall=$(($(date +%s) - fuzz_started))

failed=()
summary=()
rows=()
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  log=$fuzz_build/fuzz/$name.log
  status=1 wall=? executions=?
  [ -f "$fuzz_build/fuzz/$name.result" ] && read -r status wall executions < "$fuzz_build/fuzz/$name.result"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    failed+=("$name")
    summary+=("$name: FINDING after $executions executions (log $log, input in $findings)")
    rows+=("  fuzz $name"$'\t'"$wall"$'\t'FINDING$'\t'"$executions executions")
  else
    summary+=("$name: $executions executions in $seconds s, no finding")
    rows+=("  fuzz $name"$'\t'"$wall"$'\t'passed$'\t'"$executions executions")
  fi
done
stage_record "fuzzing (${#targets[@]} targets, $jobs at a time)" "$fuzz_wall" \
  "$([ ${#failed[@]} -eq 0 ] && echo passed || echo "FINDINGS")" "$seconds s each"
for row in "${rows[@]}"; do
  IFS=$'\t' read -r name wall status detail <<< "$row"
  stage_record "$name" "$wall" "$status" "$detail"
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
