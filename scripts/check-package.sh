#!/bin/sh
# Builds the R package from this tree, checks it with R CMD check --as-cran,
# as CRAN checks a submission, and runs its tests on a private installation.
#
#   sh scripts/check-package.sh [--build-dir DIR] [SOURCE.cpp ...]
#
# DIR (default build-rpkg/ at the top of the tree) receives the tarball, the
# check folder and the private library; the tree itself is left as it was.
# The SOURCE files are the CMake build's list of library sources: the package
# must compile exactly those, and the script fails when it compiles others.
# Without the list it compares with src/abi_check.cpp and src/*/*.cpp, the
# files CMake compiles.
#
# The build builds the vignettes when the package has a vignettes/ folder.
# The check builds the PDF manual where pdflatex is found; where it is not
# (make test installs no LaTeX) it passes --no-manual.
#
# Fails when the check reports an ERROR, a WARNING or a NOTE other than the
# tolerated ones below, when the installed library exports other names than
# tests/exports lists, or when a package test fails.
set -eu

# NOTEs that say nothing about the package: CRAN's note on every new
# submission, and what the checking machine lacks (a clock it can trust, the
# HTML Tidy and V8 that the HTML manual's checks use). One line per check:
# the check's heading, a tab, and an extended regular expression that every
# line of the NOTE must match. A NOTE of any other check, or with any other
# line (a misspelt word beside "New submission", say), fails the script.
tolerated_notes='checking CRAN incoming feasibility	^(Maintainer: .*|New submission|)$
checking for future file timestamps	^unable to verify current time$
checking HTML version of manual	^Skipping checking (HTML validation|math rendering): '

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-rpkg"
if [ "${1:-}" = "--build-dir" ]; then
  build=$2
  shift 2
fi
mkdir -p "$build"
build=$(cd "$build" && pwd)
R=${R:-R}

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# ---- A copy of the tree as a clone would have it ---------------------------
# R CMD build copies everything in the folder it is given before it drops what
# .Rbuildignore names; the tracked and addable files alone keep other build
# folders and stray files out, and the result is what a fresh clone builds.
stage="$build/stage/kestrelbanner"
rm -rf "$build/stage"
mkdir -p "$stage"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$root" ls-files --cached --others --exclude-standard |
    while IFS= read -r file; do
      [ -e "$root/$file" ] && printf '%s\n' "$file"
    done > "$build/stage/files"
  tar -C "$root" -cf - -T "$build/stage/files" | tar -C "$stage" -xf -
else
  (cd "$root" && tar -cf - .) | tar -C "$stage" -xf -
fi

# ---- Build and check --------------------------------------------------------
# One BLAS thread, as the package asks of its users: a multi-threaded
# OpenBLAS spins its idle threads, which R CMD check counts as the examples'
# CPU time (seconds of it for examples that take a second), and the tests
# that compare bits across chunk sizes need one thread anyway.
OPENBLAS_NUM_THREADS=1
export OPENBLAS_NUM_THREADS
# The first example that uses a suggested package pays for loading it:
# terra takes 2.5 s alone and has taken over 5 s of CPU in this check while
# the other tests ran beside it, which CRAN's 5-second note on an example's
# time then reports for predict.gevLatentFit (whose own work is 0.6 s).
# Twice that bound still catches an example that does too much.
_R_CHECK_EXAMPLE_TIMING_THRESHOLD_=10
export _R_CHECK_EXAMPLE_TIMING_THRESHOLD_
cd "$build"
rm -f kestrelbanner_*.tar.gz
build_flags=--no-build-vignettes
[ -d "$stage/vignettes" ] && build_flags=
# shellcheck disable=SC2086 # empty or one flag
"$R" CMD build $build_flags "$stage" > build.log 2>&1 ||
  { cat build.log; fail "R CMD build failed"; }
tarball=$(ls kestrelbanner_*.tar.gz)

check_flags=--as-cran
command -v pdflatex >/dev/null 2>&1 || check_flags="$check_flags --no-manual"
rm -rf kestrelbanner.Rcheck
status=0
# shellcheck disable=SC2086 # a list of flags
"$R" CMD check $check_flags "$tarball" > check.log 2>&1 || status=$?
summary=$(grep '^Status:' check.log || true)
# Every check of the log with its status, the NOTEs measured against the
# list above; R's own parser of check logs reads the log.
verdict=$(KB_TOLERATED=$tolerated_notes "${RSCRIPT:-Rscript}" --vanilla -e '
  log <- tools:::analyze_check_log("kestrelbanner.Rcheck/00check.log")
  rows <- strsplit(strsplit(Sys.getenv("KB_TOLERATED"), "\n")[[1]], "\t")
  tolerated <- setNames(vapply(rows, `[`, "", 2), vapply(rows, `[`, "", 1))
  for (chunk in log$Chunks) {
    if (!chunk$status %in% c("NOTE", "WARNING", "ERROR")) next
    lines <- strsplit(chunk$output, "\n")[[1]]
    ok <- chunk$status == "NOTE" && chunk$check %in% names(tolerated) &&
          all(grepl(tolerated[[chunk$check]], lines))
    cat(if (ok) "tolerated" else "FAILS", chunk$status, chunk$check, "\n")
  }' 2>&1) || fail "cannot read the check log: $verdict"
if [ "$status" -ne 0 ] || [ -z "$summary" ] || printf '%s\n' "$verdict" | grep -q '^FAILS'; then
  cat check.log
  for log in kestrelbanner.Rcheck/00install.out kestrelbanner.Rcheck/tests/*.Rout.fail; do
    [ -f "$log" ] && { echo "---- $log"; cat "$log"; }
  done
  [ -z "$verdict" ] || printf '%s\n' "$verdict"
  if grep -q 'suggested but not available' check.log; then
    echo "check-package: install the missing Suggests (scripts/setup.sh) rather than relax the check" >&2
  fi
  fail "R CMD check $check_flags: ${summary:-no status (exit $status)}"
fi
[ -z "$verdict" ] || printf '%s\n' "$verdict"
echo "check-package: R CMD check $check_flags $summary"

# ---- The same sources as the CMake build ------------------------------------
# What the package really compiled, read off its installation log.
sed -n 's/.* -c \([^ ]*\.cpp\) -o .*/\1/p' kestrelbanner.Rcheck/00install.out |
  LC_ALL=C sort > sources.package
if [ $# -gt 0 ]; then
  printf '%s\n' "$@" | sed 's|.*/src/||' | LC_ALL=C sort > sources.cmake
  origin="the CMake build"
else
  (cd "$root/src" && ls -d -- abi_check.cpp */*.cpp) | LC_ALL=C sort > sources.cmake
  origin="src/abi_check.cpp and src/*/*.cpp"
fi
if ! cmp -s sources.cmake sources.package; then
  echo "sources compiled by the package ('>') and by $origin ('<') differ:" >&2
  diff sources.cmake sources.package >&2 || true
  fail "the package and $origin compile different sources"
fi
echo "check-package: the package compiles the $(wc -l < sources.package) sources of $origin"

# ---- Private installation, its exports and its tests -------------------------
rm -rf lib
mkdir lib
"$R" CMD INSTALL -l lib "$tarball" > install.log 2>&1 ||
  { cat install.log; fail "R CMD INSTALL failed"; }
sh "$root/tests/exports/check_exports.sh" lib/kestrelbanner/libs/kestrelbanner.so \
  "$root/tests/exports/exported_names.txt"
sh "$root/tests/exports/check_extremes.sh" lib/kestrelbanner/libs/kbextremes.so \
  "$root/tests/exports/exported_names.txt"
R_LIBS="$build/lib" "${RSCRIPT:-Rscript}" --vanilla -e \
  'res <- tinytest::test_package("kestrelbanner", lib.loc = Sys.getenv("R_LIBS"),
                                 verbose = 1)
   print(summary(res))' ||
  fail "package tests failed"
echo "check-package: OK"
