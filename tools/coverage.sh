#!/usr/bin/env bash
# Source-based line and branch coverage of driver/ (clang's
# -fprofile-instr-generate -fcoverage-mapping, llvm-cov) over the whole test
# suite but the QEMU boot, which includes every fuzz target run once over its
# committed corpus (ctest label fuzz). Its own build directory:
# build-coverage/ (preset "coverage").
#
#   tools/coverage.sh                the figures and the unreached branches
#   tools/coverage.sh --update-docs  the same, written into docs/RELIABILITY.md
#                                    between its coverage markers
#
# Outputs, in build-coverage/coverage/: driver.profdata, summary.md (the
# figures and the list of unreached branches, each with its reason from
# tools/coverage_reasons.json), files.md (the figures per file), html/ (the
# driver's sources with their counts).
# Exits non-zero when a test failed (the figures are written all the same).
#
#   COVERAGE_CTEST_ARGS="-R Reliability"  only some tests
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-coverage
out=$build/coverage
update_docs=()
if [ "${1:-}" = "--update-docs" ]; then update_docs=(--update-docs docs/RELIABILITY.md); fi

cmake --preset coverage > /dev/null
cmake --build --preset coverage
rm -rf "$out"
mkdir -p "$out/profiles"

# One profile per instrumented binary, merged online by every process that
# runs it (%4m: a pool of four files per binary).
export LLVM_PROFILE_FILE="$PWD/$out/profiles/%4m.profraw"
started=$(date +%s)
tests_status=0
# shellcheck disable=SC2086
ctest --preset coverage -LE qemu ${COVERAGE_CTEST_ARGS:-} > "$out/ctest.log" 2>&1 || tests_status=$?
tail -n 3 "$out/ctest.log"
echo "coverage: tests ran in $(($(date +%s) - started)) s"

llvm-profdata merge -sparse "$out"/profiles/*.profraw -o "$out/driver.profdata"

# Every binary that carries coverage mapping: the driver module, the test
# programs, the fuzz targets and the tools.
objects=()
while IFS= read -r file; do
  # grep reads all of it: with -q, llvm-readelf could end on a closed pipe,
  # which pipefail counts as no match.
  if llvm-readelf -S "$file" 2> /dev/null | grep __llvm_covmap > /dev/null; then objects+=("$file"); fi
done < <(find "$build" -type f \( -name '*.so' -o -perm -u+x \) ! -name '*.profraw' | sort)
if [ ${#objects[@]} -eq 0 ]; then
  echo "coverage: no instrumented binaries in $build" >&2
  exit 1
fi
# One export per binary: the profile already sums the counters of a
# function over every binary that runs it, and merging the exports here
# (tools/coverage_report.py) keeps a header's inline functions, which many
# binaries carry, from standing in for one another.
mkdir -p "$out/exports"
for i in "${!objects[@]}"; do
  llvm-cov export -format=lcov -instr-profile "$out/driver.profdata" "${objects[$i]}" "$PWD/driver" \
    > "$out/exports/$i.info" 2> /dev/null
  llvm-cov export -format=text -skip-expansions -instr-profile "$out/driver.profdata" "${objects[$i]}" \
    "$PWD/driver" > "$out/exports/$i.json" 2> /dev/null
done
# The driver module holds every function of driver/: its pages, for reading.
llvm-cov show -format=html -show-branches=count -output-dir "$out/html" \
  -instr-profile "$out/driver.profdata" "$build/driver/SetupDriver.so" "$PWD/driver" > /dev/null 2>&1

python3 tools/coverage_report.py "$out/exports" --root "$PWD" --reasons tools/coverage_reasons.json \
  --summary "$out/summary.md" --files "$out/files.md" "${update_docs[@]}"
echo "coverage: $out/summary.md, $out/files.md, $out/html/index.html"
exit "$tests_status"
