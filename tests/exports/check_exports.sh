#!/bin/sh
# The library must define, in its dynamic symbol table, exactly the names in
# the list and nothing else of its own. Symbols the library only imports
# (from R, BLAS, libc) are undefined there and not counted.
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | LC_ALL=C sort)
wanted=$(LC_ALL=C sort "$expected")
if [ "$actual" = "$wanted" ]; then
  echo "exported names: $(printf '%s\n' "$actual" | wc -l) names, as listed"
  exit 0
fi
echo "exported names differ from the list ('<' exported only, '>' listed only):"
printf '%s\n' "$actual" > "${TMPDIR:-/tmp}/kb_actual.$$"
printf '%s\n' "$wanted" > "${TMPDIR:-/tmp}/kb_wanted.$$"
diff "${TMPDIR:-/tmp}/kb_actual.$$" "${TMPDIR:-/tmp}/kb_wanted.$$" || true
rm -f "${TMPDIR:-/tmp}/kb_actual.$$" "${TMPDIR:-/tmp}/kb_wanted.$$"
exit 1
