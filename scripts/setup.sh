#!/bin/sh
# Installs, through apt-get, whatever this project needs and the machine
# lacks. Called by the Makefile before every build, so a fresh Debian or
# Ubuntu machine needs nothing but make. Already-installed packages cost one
# dpkg query each.
#
#   scripts/setup.sh            the build and the tests
#   scripts/setup.sh bench      also what the benchmarks compare against
set -eu

# devscripts gives checkbashisms and qpdf the PDF size check (both for
# R CMD check --as-cran; checkbashisms for the POSIX shell test too),
# pkg-config the consumer test of the installed library.
packages="r-base-dev r-cran-tinytest libblas-dev liblapack-dev g++ make cmake ninja-build
          libgtest-dev libgmock-dev clang libclang-rt-14-dev valgrind devscripts qpdf pkg-config"
# The R package's suggested packages, so that every one of its tests runs
# and its vignette builds: references (gstat with sp, fields, evd), more
# cores and machines (future, future.apply), progress (progressr), spatial
# data (sf, terra) and the vignette engine (knitr, rmarkdown with pandoc).
packages="$packages r-cran-gstat r-cran-sp r-cran-fields r-cran-evd r-cran-future r-cran-future.apply
          r-cran-progressr r-cran-sf r-cran-terra r-cran-knitr r-cran-rmarkdown pandoc"
if [ "${1:-}" = bench ]; then
  # Google Benchmark and OpenBLAS beside the reference BLAS; jsonlite reads
  # the benchmark results for docs/PERFORMANCE.md's tables; time measures
  # each process of the R workflow (/usr/bin/time -v).
  packages="$packages libbenchmark-dev libopenblas0-pthread r-cran-jsonlite time"
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
