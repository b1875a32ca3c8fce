#!/bin/sh
# Builds the R package from this tree, checks it as R CMD check does on CRAN's
# side (less the PDF manual), and runs its tests on a private installation.
#
#   sh scripts/check-package.sh [--build-dir DIR] [SOURCE.cpp ...]
#
# DIR (default build-rpkg/ at the top of the tree) receives the tarball, the
# check folder and the private library; the tree itself is left as it was.
# The SOURCE files are the CMake build's list of library sources: the package
# must compile exactly those, and the script fails when it compiles others.
# Without the list it compares with src/*/*.cpp, the pattern CMake globs.
#
# Fails when R CMD check ends with an ERROR or a WARNING (NOTEs pass), when
# the installed library exports other names than tests/exports lists, or when
# a package test fails.
set -eu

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
cd "$build"
rm -f kestrelbanner_*.tar.gz
# The vignette is built here, so that R CMD check finds it in inst/doc.
"$R" CMD build "$stage" > build.log 2>&1 ||
  { cat build.log; fail "R CMD build failed"; }
tarball=$(ls kestrelbanner_*.tar.gz)

rm -rf kestrelbanner.Rcheck
status=0
"$R" CMD check --no-manual "$tarball" > check.log 2>&1 || status=$?
summary=$(grep '^Status:' check.log || true)
if [ "$status" -ne 0 ] || [ -z "$summary" ] ||
   printf '%s\n' "$summary" | grep -Eq 'ERROR|WARNING'; then
  cat check.log
  for log in kestrelbanner.Rcheck/00install.out kestrelbanner.Rcheck/tests/*.Rout.fail; do
    [ -f "$log" ] && { echo "---- $log"; cat "$log"; }
  done
  fail "R CMD check: ${summary:-no status (exit $status)}"
fi
grep -E '(NOTE|WARNING|ERROR)$' check.log || true
echo "check-package: R CMD check $summary"

# ---- The same sources as the CMake build ------------------------------------
# What the package really compiled, read off its installation log.
sed -n 's/.* -c \([^ ]*\.cpp\) -o .*/\1/p' kestrelbanner.Rcheck/00install.out |
  grep -v '^abi_check\.cpp$' | LC_ALL=C sort > sources.package
if [ $# -gt 0 ]; then
  printf '%s\n' "$@" | sed 's|.*/src/||' | LC_ALL=C sort > sources.cmake
  origin="the CMake build"
else
  (cd "$root/src" && ls -d -- */*.cpp) | LC_ALL=C sort > sources.cmake
  origin="src/*/*.cpp"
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
R_LIBS="$build/lib" "${RSCRIPT:-Rscript}" --vanilla -e \
  'res <- tinytest::test_package("kestrelbanner", lib.loc = Sys.getenv("R_LIBS"),
                                 verbose = 1)
   print(summary(res))' ||
  fail "package tests failed"
echo "check-package: OK"
