# Wall times of the stages of a CI script, sourced by .ci/run and
# tools/ci-reliability.sh:
#
#   stages_begin             the script that calls it first owns the record
#                            (STAGES_LOG, exported so that the scripts it
#                            starts add theirs) and prints it when it exits
#   stage NAME COMMAND...    runs COMMAND, records NAME, its wall time and
#                            how it ended; returns the command's status
#   stage_record NAME SECONDS STATUS [DETAIL]
#                            records a stage timed elsewhere (the fuzz
#                            targets, which run side by side)
#
# The table goes to stdout at the end of the owner's run, also when a stage
# failed and ended it, so that every run shows where its time went.

stages_print() {
  local status=$?
  [ -f "${STAGES_LOG:-}" ] || return "$status"
  local total=$(($(date +%s) - STAGES_STARTED))
  echo
  echo "stage times (wall, $(nproc) processors):"
  local name seconds result detail
  while IFS=$'\t' read -r name seconds result detail; do
    printf '  %-34s %6s s  %5s min  %s%s\n' "$name" "$seconds" "$(awk -v s="$seconds" 'BEGIN {printf "%.1f", s / 60}')" \
      "$result" "${detail:+  ($detail)}"
  done < "$STAGES_LOG"
  printf '  %-34s %6s s  %5s min  %s\n' "in all" "$total" "$(awk -v s="$total" 'BEGIN {printf "%.1f", s / 60}')" \
    "$([ "$status" -eq 0 ] && echo passed || echo "failed (status $status)")"
  rm -f "$STAGES_LOG"
  return "$status"
}

stages_begin() {
  if [ -z "${STAGES_LOG:-}" ] || [ ! -f "$STAGES_LOG" ]; then
    STAGES_LOG=$(mktemp "${TMPDIR:-/tmp}/stages.XXXXXX")
    STAGES_STARTED=$(date +%s)
    export STAGES_LOG
    trap stages_print EXIT
  fi
}

stage_record() {
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:-}" >> "$STAGES_LOG"
}

stage() {
  local name=$1 started status=0
  shift
  started=$(date +%s)
  echo "== stage: $name"
  "$@" || status=$?
  stage_record "$name" "$(($(date +%s) - started))" "$([ "$status" -eq 0 ] && echo passed || echo "failed ($status)")"
  return "$status"
}
