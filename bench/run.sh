#!/bin/sh
# Runs every benchmark of `make bench` and leaves the results in OUT_DIR:
#   machine.txt              the machine, the compiler, R and the two BLAS
#   <family>-openblas.json   each Google Benchmark program, with OpenBLAS
#   kriging-reference.json   the kriging sizes of the targets, reference BLAS
#   compare-openblas.csv     bench/compare.R, every section, OpenBLAS
#   compare-reference.csv    bench/compare.R, the kriging targets, reference BLAS
#   parallel.csv             bench/parallel_kriging.R, one BLAS thread each
# bench/report.R turns them into docs/PERFORMANCE.md.
#
#   sh bench/run.sh BUILD_DIR OUT_DIR
#
# The BLAS is chosen per program through the library search path: the
# library and R link libblas.so.3, and Debian keeps one of those per BLAS.
# Rscript resets LD_LIBRARY_PATH from R_LD_LIBRARY_PATH, so R is given that.
# Medians of 3 repetitions, interleaved at random so that a change in the
# machine's load spreads over all of them; each repetition runs for at least
# 0.2 s. All of it takes about a quarter of an hour.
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
} > "$out/machine.txt"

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

echo "== compare.R, OpenBLAS"
R_LD_LIBRARY_PATH="$withOpenblas:$rlib:$multiarch" \
  Rscript --vanilla bench/compare.R "$build" "$out/compare-openblas.csv"
echo "== compare.R, reference BLAS"
R_LD_LIBRARY_PATH="$withReference:$rlib:$multiarch" \
  Rscript --vanilla bench/compare.R "$build" "$out/compare-reference.csv" skrigingTargets 3

echo "== parallel recipe"
OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 R_LD_LIBRARY_PATH="$withOpenblas:$rlib:$multiarch" \
  Rscript --vanilla bench/parallel_kriging.R "$build" "$out/parallel.csv" 3

echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)" >> "$out/machine.txt"
