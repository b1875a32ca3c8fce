#!/bin/sh
# Runs every unit-test executable of a build under valgrind's memcheck, JOBS
# at once. An invalid read or write, a jump on an uninitialised value or a
# definite or possible leak makes valgrind exit with 97, and the script then fails.
# Reports that belong to R itself are suppressed by tests/valgrind/r.supp,
# each entry with its reason. unit_concurrency is skipped: under valgrind its
# threads run one at a time, which tests nothing the others do not.
#
#   scripts/run-memcheck.sh BUILD JOBS
set -eu
build=$1
jobs=$2
cd "$(dirname "$0")/.."
mkdir -p "$build/memcheck"

run_one() {
  exe=$1
  name=$(basename "$exe")
  log="$build/memcheck/$name.log"
  if valgrind --tool=memcheck --error-exitcode=97 --leak-check=full \
       --show-leak-kinds=definite,possible --errors-for-leak-kinds=definite,possible --track-origins=yes \
       --num-callers=30 --suppressions=tests/valgrind/r.supp --gen-suppressions=all \
       "$exe" >"$log" 2>&1; then
    echo "$name: $(grep -E 'ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //')"
  else
    echo "$name FAILED under memcheck; its log, $log, ends:"
    tail -n 60 "$log"
    return 1
  fi
}

status=0
pids=""
running=0
for exe in "$build"/tests/unit_*; do
  [ -x "$exe" ] || continue
  case "$(basename "$exe")" in unit_concurrency) continue ;; esac
  run_one "$exe" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for p in $pids; do wait "$p" || status=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || status=1; done
exit $status
