#!/bin/sh
# Runs every benchmark of `make bench` and leaves the results in OUT_DIR:
#   machine.txt              the machine, the compiler, R and the two BLAS
#   <family>-openblas.json   each Google Benchmark program, with OpenBLAS
#   kriging-reference.json   the kriging sizes of the targets, reference BLAS
#   compare-openblas.csv     bench/compare.R, every section, OpenBLAS
#   compare-reference.csv    bench/compare.R, the kriging targets, reference BLAS
#   parallel.csv             bench/parallel_kriging.R, one BLAS thread each
#   workflow/<case>-<blas>-<locations>[-<option>].csv and .time
#                            bench/workflow.R, one process per measurement:
#                            its result row, and /usr/bin/time -v's report
# bench/report.R turns them into docs/PERFORMANCE.md.
#
#   sh bench/run.sh BUILD_DIR OUT_DIR
#
# The R workflow installs the package from this tree into BUILD_DIR/rlib and
# runs every case at 1000 sites x 10^5 locations with both BLAS, at one BLAS
# thread, one Rscript process per measurement. KB_BENCH_MILLION chooses what
# runs at 10^6 locations, where the reference BLAS's triangular solves alone
# take about 8 minutes per run:
#   some (default)  krigingPredict with variances and its floor, OpenBLAS;
#                   make bench then takes about an hour on this machine
#   all             also the nugget and the predictions without variances,
#                   and all of it with the reference BLAS too: about two
#                   hours (the reference BLAS's four runs take about 50
#                   minutes of that)
#   none            nothing at 10^6
# KB_BENCH_CORES (default "2 8") lists the worker counts of the multisession
# runs.
# KB_BENCH_STEPS (default all) is a comma-separated subset of native,
# compare, parallel, predictions, fits: the fits alone, say, after a change
# to krigingFit. The results of the steps not run stay as they were.
# KB_BENCH_LOCATIONS (default 100000) sets the smaller size, for trying the
# workflow out at a size that takes minutes.
#
# The BLAS is chosen per program through the library search path: the
# library and R link libblas.so.3, and Debian keeps one of those per BLAS.
# Rscript resets LD_LIBRARY_PATH from R_LD_LIBRARY_PATH, so R is given that.
# Medians of 3 repetitions, interleaved at random so that a change in the
# machine's load spreads over all of them; each repetition runs for at least
# 0.2 s. The native, compare and parallel steps take about a quarter of an
# hour.
set -eu
build=$1
out=$2
mkdir -p "$out"

multiarch=/usr/lib/x86_64-linux-gnu
openblas=$multiarch/openblas-pthread
refblas=$multiarch/blas
reflapack=$multiarch/lapack
rlib=$(R RHOME)/lib
for dir in "$openblas" "$refblas" "$reflapack"; do
  [ -e "$dir/libblas.so.3" ] || [ -e "$dir/liblapack.so.3" ] ||
    { echo "bench/run.sh: no BLAS in $dir (run sh scripts/setup.sh bench)" >&2; exit 1; }
done
withOpenblas="$openblas"
withReference="$refblas:$reflapack"

steps=${KB_BENCH_STEPS:-all}
runs() { [ "$steps" = all ] || case ",$steps," in *",$1,"*) true ;; *) false ;; esac; }

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
  echo "cpus: $(nproc)"
  echo "threads per core: $(lscpu | sed -n 's/^Thread(s) per core: *//p')"
  echo "caches: $(lscpu | sed -n 's/^\(L[123][di]* cache\): *\(.*\)/\1 \2/p' | paste -sd ';' -)"
  echo "memory: $(free -g | awk '/^Mem:/ { print $2 " GiB" }')"
  echo "kernel: $(uname -sr)"
  echo "compiler: $(c++ --version | head -n 1)"
  echo "R: $(R --version | head -n 1)"
  echo "openblas: $(readlink -f "$openblas/libblas.so.3")"
  echo "reference blas: $(readlink -f "$refblas/libblas.so.3")"
  echo "load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
} > "$out/machine.now"
# A run of some steps adds to the results of an earlier full run: it says so
# in machine.txt and leaves the rest of that file as it was.
partial=false
[ "$steps" != all ] && [ -e "$out/machine.txt" ] && partial=true
if $partial; then
  echo "rerun: $(sed -n 's/^date: //p' "$out/machine.now"), commit $(sed -n 's/^commit: //p' "$out/machine.now"), steps $steps" >> "$out/machine.txt"
  rm "$out/machine.now"
else
  mv "$out/machine.now" "$out/machine.txt"
fi

if runs native; then
  gbench="--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true"
  gbench="$gbench --benchmark_repetitions=3 --benchmark_min_time=0.2"
  for program in "$build"/bench/bench_*; do
    family=${program##*/bench_}
    echo "== $family, OpenBLAS"
    LD_LIBRARY_PATH=$withOpenblas "$program" $gbench \
      --benchmark_out="$out/$family-openblas.json" --benchmark_out_format=json
  done

  # The reference BLAS at the two sizes of the skriging targets; its dsymm
  # alone takes seconds there.
  echo "== kriging, reference BLAS"
  LD_LIBRARY_PATH=$withReference "$build/bench/bench_kriging" $gbench \
    --benchmark_filter='model:1/sites:(1000/targets:10000|2000/targets:2000)/' \
    --benchmark_out="$out/kriging-reference.json" --benchmark_out_format=json
fi

if runs compare; then
  echo "== compare.R, OpenBLAS"
  R_LD_LIBRARY_PATH="$withOpenblas:$rlib:$multiarch" \
    Rscript --vanilla bench/compare.R "$build" "$out/compare-openblas.csv"
  echo "== compare.R, reference BLAS"
  R_LD_LIBRARY_PATH="$withReference:$rlib:$multiarch" \
    Rscript --vanilla bench/compare.R "$build" "$out/compare-reference.csv" skrigingTargets 3
fi

if runs parallel; then
  echo "== parallel recipe"
  OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 R_LD_LIBRARY_PATH="$withOpenblas:$rlib:$multiarch" \
    Rscript --vanilla bench/parallel_kriging.R "$build" "$out/parallel.csv" 3
fi

# ---- The R workflow: one process per measurement ----------------------------

workflow="$out/workflow"
[ "$steps" = all ] && rm -rf "$workflow"
mkdir -p "$workflow"
cores=${KB_BENCH_CORES:-2 8}
million=${KB_BENCH_MILLION:-some}
locations=${KB_BENCH_LOCATIONS:-100000}
case $million in
  some) millionBlas=openblas; millionCases="predict floor" ;;
  all) millionBlas="reference openblas"; millionCases="predict predictNugget predictOnly floor" ;;
  none) millionBlas=""; millionCases="" ;;
  *) echo "bench/run.sh: KB_BENCH_MILLION is some, all or none" >&2; exit 1 ;;
esac
$partial || {
  echo "workflow cores: $cores"
  echo "workflow 10^6: $million"
} >> "$out/machine.txt"

if runs predictions || runs fits; then
  # The package as a clone has it (tracked and addable files), installed
  # into a library inside the build folder; the tree stays as it was.
  pkglib="$build/rlib"
  stage="$build/rpkg-stage/kestrelbanner"
  echo "== the R package, installed into $pkglib"
  rm -rf "$build/rpkg-stage" "$pkglib"
  mkdir -p "$stage" "$pkglib"
  if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard |
      while IFS= read -r file; do
        [ -e "$file" ] && printf '%s\n' "$file"
      done | tar -cf - -T - | tar -C "$stage" -xf -
  else
    tar --exclude="./$(basename "$build")" -cf - . | tar -C "$stage" -xf -
  fi
  R CMD INSTALL -l "$pkglib" "$stage" > "$workflow/install.log" 2>&1 ||
    { cat "$workflow/install.log"; echo "bench/run.sh: R CMD INSTALL failed" >&2; exit 1; }
fi

# measure BLAS CASE LOCATIONS [key=value ...]: one bench/workflow.R process
# under /usr/bin/time -v, at one BLAS thread. A failed measurement is
# reported and left out of the document; the others go on.
measure() {
  blas=$1
  what=$2
  n=$3
  shift 3
  name="$what-$blas-$n"
  for option in "$@"; do name="$name-$(echo "$option" | tr -d '=')"; done
  if [ "$blas" = openblas ]; then path=$withOpenblas; else path=$withReference; fi
  rm -f "$workflow/$name.csv"
  /usr/bin/time -v -o "$workflow/$name.time" \
    env OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 R_LIBS="$pkglib" \
    R_LD_LIBRARY_PATH="$path:$rlib:$multiarch" \
    Rscript --vanilla bench/workflow.R "$what" "$n" "$workflow/$name.csv" "$@" ||
    echo "bench/run.sh: workflow $name failed" >&2
}

if runs predictions; then
  for blas in reference openblas; do
    echo "== workflow, 1000 sites x $locations locations, $blas BLAS"
    for what in predict predictNugget predictOnly floor gstat fields plainR; do
      measure $blas $what "$locations"
    done
    measure $blas predict "$locations" smooth=1.3
    measure $blas plainR "$locations" smooth=1.3
    # One chunk piece by piece, and with a model cheap to evaluate.
    measure $blas chunkParts "$locations"
    measure $blas chunkParts "$locations" model=powerExp
  done
  for workers in $cores; do
    echo "== workflow, plan(multisession, workers = $workers), OpenBLAS"
    measure openblas multisession "$locations" workers="$workers"
  done
  for blas in $millionBlas; do
    echo "== workflow, 1000 sites x 10^6 locations, $blas BLAS"
    for what in $millionCases; do
      measure $blas $what 1000000
    done
  done
fi

if runs fits; then
  for blas in reference openblas; do
    echo "== workflow, fits at 1000 sites, $blas BLAS"
    for smooth in 1.3 1.5; do
      for what in likelihood fit fitFields; do
        measure $blas $what 0 smooth=$smooth
      done
    done
    # krigingFit with a looser stopping rule than its default.
    measure $blas fit 0 smooth=1.3 reltol=1e-7
  done
fi

$partial || echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)" >> "$out/machine.txt"
