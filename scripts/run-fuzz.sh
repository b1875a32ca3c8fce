#!/bin/sh
# Runs every fuzz target of a fuzz build for a bounded time, JOBS of them at
# once, each starting from its committed seeds (fuzz/corpus/<target>) and
# what earlier runs found (<build>/corpus/<target>, never committed).
#
#   scripts/run-fuzz.sh BUILD SECONDS JOBS
#
# Each input may take at most 10 seconds (an input that takes longer is a
# hang, and is reported as one) and the process at most 2 GB: R and the
# sanitizers take about half of that. A failing input is written to
# <build>/artifacts/<target>/ and the script exits non-zero.
set -eu
build=$1
seconds=$2
jobs=$3
cd "$(dirname "$0")/.."

targets=""
for t in "$build"/fuzz/fuzz_*; do
  [ -x "$t" ] && targets="$targets $(basename "$t" | sed 's/^fuzz_//')"
done
[ -n "$targets" ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

run_one() {
  t=$1
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  log="$build/artifacts/$t/log"
  # detect_leaks: libFuzzer checks each input that allocates for a leak. The
  # extremes layer's targets build their arguments as R vectors, which R's
  # collector frees later, so every input looks like a candidate and the
  # check (a scan of the heap) slows them a thousandfold; the layer itself
  # allocates only through R. For them the check runs once, at exit.
  per_input_leaks=1
  case $t in gev_* | maxstable_* | selected_inverse) per_input_leaks=0 ;; esac
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -detect_leaks="$per_input_leaks" \
       -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
       "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz_$t: $(grep -E '^Done [0-9]+ runs' "$log")"
  else
    echo "fuzz_$t FAILED; its log, $log, ends:"
    tail -n 40 "$log"
    return 1
  fi
}

. scripts/parallel.sh
# shellcheck disable=SC2086
run_parallel "$jobs" run_one $targets
