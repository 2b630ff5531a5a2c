#!/usr/bin/env bash
# scripts/check-links held against a small planted CMake project: two DBMS
# layers that define the same entry point, an inline helper that every
# library defines (weakly), and programs that link one layer or both.
#
#   check_links_test.sh <scripts/check-links> <work folder>
set -euo pipefail
check=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mkdir -p "$2"
work=$(cd "$2" && pwd)
rm -rf "${work:?}"/*
mkdir -p "$work/src"
cd "$work/src"
cat > CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(planted CXX)
option(BOTH "a program linking both layers" OFF)
option(EXTRA "a library that the build has not made" OFF)
option(BROKEN "a configuration that does not configure" OFF)
if(BROKEN)
  message(FATAL_ERROR "planted configure failure")
endif()
add_library(layer_a STATIC layer_a.cpp)
add_library(layer_b STATIC layer_b.cpp)
add_library(base STATIC base.cpp)
add_executable(one main.cpp)
target_link_libraries(one layer_a base)
add_executable(other main.cpp)
target_link_libraries(other layer_b base)
if(BOTH)
  add_executable(two main.cpp)
  target_link_libraries(two layer_a layer_b base)
endif()
if(EXTRA)
  add_library(extra STATIC base.cpp)
  add_executable(three main.cpp)
  target_link_libraries(three layer_a extra)
endif()
CMAKE
cat > helper.h <<'CPP'
#include <string>
inline std::string helper(int n) { return std::string(static_cast<size_t>(n), 'x'); }
CPP
printf '#include "helper.h"\nint layer_init() { return static_cast<int>(helper(1).size()); }\n' > layer_a.cpp
printf '#include "helper.h"\nint layer_init() { return static_cast<int>(helper(2).size()); }\n' > layer_b.cpp
printf '#include "helper.h"\nint base() { return static_cast<int>(helper(3).size()); }\n' > base.cpp
printf 'int layer_init();\nint base();\nint main() { return layer_init() + base() == 0; }\n' > main.cpp

build() {  # <folder> <cmake arguments>...
  local folder=$1
  shift
  cmake -S "$work/src" -B "$folder" -G Ninja "$@" >/dev/null && cmake --build "$folder" >/dev/null
}
build "$work/one" -DBOTH=OFF
build "$work/both" -DBOTH=ON -DCMAKE_CXX_FLAGS=-fuse-ld=bfd

failures=0
# <name> <expected status> <text the output must hold, or ""> <check-links arguments>...
expect() {
  local name=$1 status=$2 text=$3 out rc
  shift 3
  set +e
  out=$("$check" "$@" 2>&1)
  rc=$?
  set -e
  if [ "$rc" -ne "$status" ]; then
    echo "FAIL $name: exit $rc, not $status: $out" >&2
    failures=$((failures + 1))
  elif [ -n "$text" ] && [[ $out != *"$text"* ]]; then
    echo "FAIL $name: no \"$text\" in: $out" >&2
    failures=$((failures + 1))
  fi
}

# one layer a program: linked once each, the inline helper's copies allowed
expect "one layer each" 0 "2 links of" "$work/one"
# a build whose program links both layers (GNU ld linked it: it took one
# member only) and the same program in a configuration not built
expect "both layers, built" 1 "two: _Z10layer_initv in lib" "$work/both"
expect "both layers, configured" 1 "two: _Z10layer_initv in liblayer_a.a(layer_a.cpp.o) and liblayer_b.a(layer_b.cpp.o)" \
  "$work/one" --configure -DBOTH=ON
expect "targets without the two" 0 "2 links of" "$work/one" --configure -DBOTH=ON --targets one other
expect "targets with the two" 1 "two: _Z10layer_initv" "$work/one" --configure -DBOTH=ON --targets two
# what the build lacks, a configuration that fails, a folder that is no build
expect "a library not built" 1 "three: input libextra.a is not in" "$work/one" --configure -DEXTRA=ON
expect "configure fails" 1 "planted configure failure" "$work/one" --configure -DBROKEN=ON
expect "no build folder" 1 "no Ninja build folder" "$work/src"
# an input that nm cannot read fails the check and is named
cp -r "$work/one" "$work/unreadable"
echo garbage > "$work/unreadable/liblayer_b.a"
expect "an unreadable input" 1 "nm $work/unreadable/liblayer_b.a: " "$work/unreadable"
expect "no arguments" 2 "usage"

if [ "$failures" -ne 0 ]; then
  echo "check_links_test: $failures failures" >&2
  exit 1
fi
echo "check_links_test: passed"
