#!/bin/sh
# The extremes layer, kbextremes.so, must
#  - export nothing but its entry point R_init_kbextremes (its .Call entries
#    are reached through R's registration, not by name);
#  - hold no copy of a library routine: no symbol of its own, exported or
#    local, is named like one, and its calls to them stay undefined, to be
#    resolved in kestrelbanner.so;
#  - load that library through its run path: kestrelbanner.so is a needed
#    object and the run path is $ORIGIN, so the installed object finds the
#    library beside it.
#
#   sh check_extremes.sh kbextremes.so exported_names.txt
set -eu
object=$1
library_names=$2
status=0

exported=$(nm -D --defined-only "$object" | awk 'NF == 3 { print $3 }')
if [ "$exported" != "R_init_kbextremes" ]; then
  echo "kbextremes.so exports other names than R_init_kbextremes:"
  printf '%s\n' "$exported"
  status=1
fi

# Defined symbols, local ones included, and the undefined ones, each set
# compared with the library's names.
defined=$(nm --defined-only "$object" | awk 'NF == 3 { print $3 }')
undefined=$(nm -D --undefined-only "$object" | awk '{ print $NF }' | sed 's/@.*//')
copies=""
calls=0
while IFS= read -r name; do
  [ -n "$name" ] || continue
  if printf '%s\n' "$defined" | grep -qx -- "$name"; then
    copies="$copies $name"
  fi
  if printf '%s\n' "$undefined" | grep -qx -- "$name"; then
    calls=$((calls + 1))
  fi
done < "$library_names"
if [ -n "$copies" ]; then
  echo "kbextremes.so defines symbols named like library routines:$copies"
  status=1
fi
if [ "$calls" -eq 0 ]; then
  echo "kbextremes.so calls no library routine"
  status=1
fi

dynamic=$(readelf -d "$object")
if ! printf '%s\n' "$dynamic" | grep -q 'NEEDED.*\[kestrelbanner\.so\]'; then
  echo "kbextremes.so does not name kestrelbanner.so as a needed object"
  status=1
fi
if ! printf '%s\n' "$dynamic" | grep -Eq '(RUNPATH|RPATH).*\[\$ORIGIN(:[^]]*)?\]'; then
  echo "kbextremes.so's run path does not start with \$ORIGIN:"
  printf '%s\n' "$dynamic" | grep -E 'RUNPATH|RPATH' || true
  status=1
fi
[ "$status" -eq 0 ] && echo "extremes layer: exports R_init_kbextremes alone, calls $calls library routines through kestrelbanner.so"
exit "$status"
