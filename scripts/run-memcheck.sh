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
    # The first report, or the end of the log when the test itself failed.
    first=$(grep -n -m1 -E '== (Invalid|Conditional|Use of uninitialised|Syscall param|Mismatched|Source and destination|[0-9,]+ bytes in [0-9,]+ blocks are)' "$log" | cut -d: -f1)
    if [ -n "$first" ]; then
      echo "$name FAILED under memcheck; the first report in $log:"
      sed -n "${first},$((first + 40))p" "$log"
    else
      echo "$name FAILED; its log, $log, ends:"
      tail -n 60 "$log"
    fi
    return 1
  fi
}

executables=""
for exe in "$build"/tests/unit_*; do
  [ -x "$exe" ] || continue
  case "$(basename "$exe")" in unit_concurrency) continue ;; esac
  executables="$executables $exe"
done

. scripts/parallel.sh
# shellcheck disable=SC2086
run_parallel "$jobs" run_one $executables
