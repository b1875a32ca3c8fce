#!/bin/sh
# The installed library as its users see it.
#
#   run.sh install BUILD PREFIX CONFIG
#       installs BUILD (of build type CONFIG) under a fresh PREFIX with cmake
#       --install and checks that it put there exactly the library (and its
#       link for -lkestrelbanner), the header, the CMake package and the
#       pkg-config file;
#   run.sh find_package|pkg-config PREFIX WORK GENERATOR C_COMPILER
#       configures tests/consumer in a fresh WORK against PREFIX alone, one
#       way or the other, builds the program and runs it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
shift

fail() {
  echo "consumer: $*" >&2
  exit 1
}

if [ "$mode" = install ]; then
  build=$1
  prefix=$2
  config=$(printf '%s' "${3:-noconfig}" | tr 'A-Z' 'a-z')
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix"
  # libdir is lib on Debian for any prefix but /usr; read it off the install.
  lib=$(cd "$prefix" && ls -d lib*/kestrelbanner.so) || fail "no kestrelbanner.so under $prefix"
  libdir=$(dirname "$lib")
  # CMake names the targets file of each configuration after the build type.
  (cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) > "$prefix.files"
  LC_ALL=C sort > "$prefix.expected" <<EOF
$libdir/kestrelbanner.so
$libdir/libkestrelbanner.so
include/kestrelbanner.h
$libdir/cmake/kestrelbanner/kestrelbannerConfig.cmake
$libdir/cmake/kestrelbanner/kestrelbannerConfigVersion.cmake
$libdir/cmake/kestrelbanner/kestrelbannerTargets.cmake
$libdir/cmake/kestrelbanner/kestrelbannerTargets-$config.cmake
$libdir/pkgconfig/kestrelbanner.pc
EOF
  if ! cmp -s "$prefix.expected" "$prefix.files"; then
    echo "installed files ('>') differ from the expected ones ('<'):" >&2
    diff "$prefix.expected" "$prefix.files" >&2 || true
    fail "cmake --install installs other files"
  fi
  echo "consumer: installed $(wc -l < "$prefix.files") files under $prefix"
  exit 0
fi

prefix=$1
work=$2
generator=$3
cc=$4
[ -d "$prefix" ] || fail "nothing installed at $prefix"
rm -rf "$work"
case $mode in
  find_package)
    # Only the prefix: no package registry, and so no way to the build tree.
    cmake -S "$here" -B "$work" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DKB_FIND=find_package \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    found=$(sed -n 's/^kestrelbanner_DIR:PATH=//p' "$work/CMakeCache.txt")
    case $found in
      "$prefix"/*) ;;
      *) fail "find_package found kestrelbanner at '$found', not under $prefix" ;;
    esac
    ;;
  pkg-config)
    pcdir=$(dirname "$(cd "$prefix" && ls -d "$PWD"/lib*/pkgconfig/kestrelbanner.pc)")
    PKG_CONFIG_LIBDIR=$pcdir
    PKG_CONFIG_PATH=
    export PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
    echo "pkg-config --cflags --libs kestrelbanner: $(pkg-config --cflags --libs kestrelbanner)"
    cmake -S "$here" -B "$work" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DKB_FIND=pkg-config
    ;;
  *)
    fail "unknown mode '$mode'"
    ;;
esac
cmake --build "$work"
"$work/consumer" "$mode"
