#!/bin/sh
# Runs every benchmark of `make bench` and leaves the results in OUT_DIR:
#   machine.txt              the machine, the compiler, R and the two BLAS
#   <family>-openblas.json   each Google Benchmark program, with OpenBLAS
#   kriging-reference.json   the kriging sizes of the targets, reference BLAS
#   compare-openblas.csv     bench/compare.R, every section, OpenBLAS
#   compare-reference.csv    bench/compare.R, the kriging targets, reference BLAS
#   workflow/<case>-<blas>-<locations>[-<option>].csv and .time
#                            bench/workflow.R, one process per measurement:
#                            its result row, and /usr/bin/time -v's report
#   <name>.csv               bench/<name>.R, every other R script in bench/
#                            but tables.R: its measurements, one per row
#                            (the columns are described in bench/tables.R)
# bench/tables.R fills the tables of docs/PERFORMANCE.md from them.
#
#   sh bench/run.sh BUILD_DIR OUT_DIR
#
# The package is installed from this tree into BUILD_DIR/rlib for the R
# workflow and the other R scripts, which run at one BLAS thread. The R
# workflow runs every case at 1000 sites x 10^5 locations with both BLAS, one
# Rscript process per measurement. KB_BENCH_MILLION chooses what runs at 10^6
# locations, where the reference BLAS's triangular solves alone take about 8
# minutes per run:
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
# compare, predictions, fits, scripts: the fits alone, say, after a change to
# krigingFit. The results of the steps not run stay as they were.
#
# Smaller runs, to try the pipeline out in minutes (their numbers are not
# those of the targets' sizes, so they belong in a scratch copy of the
# document, not in docs/PERFORMANCE.md):
#   KB_BENCH_LOCATIONS   the workflow's smaller size (default 100000)
#   KB_BENCH_SITES       the workflow's number of sites (default 1000)
#   KB_BENCH_FILTER      a Google Benchmark regular expression that every
#                        program's benchmarks must match (default: all)
#   KB_BENCH_REPETITIONS repetitions of each benchmark (default 3)
#   KB_BENCH_COMPARE     bench/compare.R's sections with OpenBLAS (default
#                        all of them; the reference BLAS runs its kriging
#                        targets whenever skriging is among them)
# For example:
#   KB_BENCH_MILLION=none KB_BENCH_LOCATIONS=3000 KB_BENCH_SITES=200 \
#   KB_BENCH_CORES=2 KB_BENCH_REPETITIONS=1 KB_BENCH_COMPARE=distance,gev \
#   KB_BENCH_FILTER='/(500|1000|10000|100000)$|sites:(100|500)/' \
#     sh bench/run.sh build /tmp/results
#
# The BLAS is chosen per program through the library search path: the
# library and R link libblas.so.3, and Debian keeps one of those per BLAS.
# Rscript resets LD_LIBRARY_PATH from R_LD_LIBRARY_PATH, so R is given that.
# Medians of 3 repetitions, interleaved at random so that a change in the
# machine's load spreads over all of them; each repetition runs for at least
# 0.2 s. The native and compare steps take about a quarter of an hour.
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

repetitions=${KB_BENCH_REPETITIONS:-3}
filter=${KB_BENCH_FILTER:-}
if runs native; then
  gbench="--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true"
  gbench="$gbench --benchmark_repetitions=$repetitions --benchmark_min_time=0.2"
  for program in "$build"/bench/bench_*; do
    family=${program##*/bench_}
    echo "== $family, OpenBLAS"
    LD_LIBRARY_PATH=$withOpenblas "$program" $gbench ${filter:+"--benchmark_filter=$filter"} \
      --benchmark_out="$out/$family-openblas.json" --benchmark_out_format=json
  done

  # The reference BLAS at the two sizes of the skriging targets; its dsymm
  # alone takes seconds there.
  echo "== kriging, reference BLAS"
  LD_LIBRARY_PATH=$withReference "$build/bench/bench_kriging" $gbench \
    --benchmark_filter="${filter:-model:1/sites:(1000/targets:10000|2000/targets:2000)/}" \
    --benchmark_out="$out/kriging-reference.json" --benchmark_out_format=json
fi

if runs compare; then
  sections=${KB_BENCH_COMPARE:-distance,models,skriging,gev}
  echo "== compare.R, OpenBLAS"
  R_LD_LIBRARY_PATH="$withOpenblas:$rlib:$multiarch" \
    Rscript --vanilla bench/compare.R "$build" "$out/compare-openblas.csv" "$sections"
  case ",$sections," in
    *,skriging,*)
      echo "== compare.R, reference BLAS"
      R_LD_LIBRARY_PATH="$withReference:$rlib:$multiarch" \
        Rscript --vanilla bench/compare.R "$build" "$out/compare-reference.csv" skrigingTargets 3 ;;
  esac
fi

# ---- The R workflow: one process per measurement ----------------------------

workflow="$out/workflow"
[ "$steps" = all ] && rm -rf "$workflow"
mkdir -p "$workflow"
cores=${KB_BENCH_CORES:-2 8}
million=${KB_BENCH_MILLION:-some}
locations=${KB_BENCH_LOCATIONS:-100000}
sites=${KB_BENCH_SITES:-1000}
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

if runs predictions || runs fits || runs scripts; then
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
    env OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 R_LIBS="$pkglib" KB_BENCH_SITES="$sites" \
    R_LD_LIBRARY_PATH="$path:$rlib:$multiarch" \
    Rscript --vanilla bench/workflow.R "$what" "$n" "$workflow/$name.csv" "$@" ||
    echo "bench/run.sh: workflow $name failed" >&2
}

if runs predictions; then
  for blas in reference openblas; do
    echo "== workflow, $sites sites x $locations locations, $blas BLAS"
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
    echo "== workflow, $sites sites x 10^6 locations, $blas BLAS"
    for what in $millionCases; do
      measure $blas $what 1000000
    done
  done
fi

if runs fits; then
  for blas in reference openblas; do
    echo "== workflow, fits at $sites sites, $blas BLAS"
    for smooth in 1.3 1.5; do
      for what in likelihood fit fitFields; do
        measure $blas $what 0 smooth=$smooth
      done
    done
    # krigingFit with a looser stopping rule than its default.
    measure $blas fit 0 smooth=1.3 reltol=1e-7
  done
fi

# Every other R script of bench/ writes its measurements to OUT_DIR/<name>.csv
# (columns in bench/tables.R), with OpenBLAS at one thread, on the installed
# package: bench/<name>.R BUILD_DIR OUT.csv.
if runs scripts; then
  for script in bench/*.R; do
    name=$(basename "$script" .R)
    case $name in compare | workflow | tables) continue ;; esac
    echo "== $script"
    env OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 R_LIBS="$pkglib" \
      R_LD_LIBRARY_PATH="$withOpenblas:$rlib:$multiarch" \
      Rscript --vanilla "$script" "$build" "$out/$name.csv" ||
      echo "bench/run.sh: $script failed" >&2
  done
fi

$partial || echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)" >> "$out/machine.txt"
