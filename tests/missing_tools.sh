#!/bin/sh
# SPDX-License-Identifier: MIT
# A test whose tool is missing is still listed, and shown as skipped: the
# tree configured as on a machine without abigail-tools or clang says so
# while configuring, and ctest reports abi and verify_ubsan as skipped, not
# passed or absent. With QUENLO_REQUIRE_TOOLS=ON, as CI configures, the
# same machine fails to configure, naming the package.
# Usage: missing_tools.sh CMAKE CTEST GENERATOR MAKE_PROGRAM CC CXX SOURCE_DIR WORK_DIR
set -u
cmake=$1 ctest=$2 generator=$3 make=$4 cc=$5 cxx=$6 source=$7 work=$8
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
rm -rf "$work"
# configure DIR [ARGS...]: the tree with both tools hidden.
configure() {
  dir=$1
  shift
  "$cmake" -S "$source" -B "$dir" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
    -DQUENLO_TESTS=ON -DQUENLO_BENCH=OFF -DQUENLO_ABIDIFF= -DQUENLO_CLANGXX= "$@" 2>&1
}

out=$(configure "$work/skipping") || { echo "$out"; exit 1; }
for expected in 'abidiff not found: the test abi will be skipped (Debian: abigail-tools)' \
  'clang++ not found: the test verify_ubsan will be skipped (Debian: clang libclang-rt-14-dev)'; do
  echo "$out" | grep -qF -- "$expected" || fail "configuring does not say: $expected"
done
# Nothing is built: both tests end before they need anything that is.
out=$(cd "$work/skipping" && "$ctest" -R '^(abi|verify_ubsan)$' 2>&1)
for test in abi verify_ubsan; do
  echo "$out" | grep -Eq "[0-9]+ - $test \(Skipped\)" || fail "ctest does not show $test as skipped"
done
[ $status -eq 0 ] || echo "$out"

if out=$(configure "$work/required" -DQUENLO_REQUIRE_TOOLS=ON); then
  fail "configured with QUENLO_REQUIRE_TOOLS=ON and the tools missing"
else
  for expected in 'abidiff not found, which the test abi needs (QUENLO_REQUIRE_TOOLS is ON): install abigail-tools' \
    'clang++ not found, which the test verify_ubsan needs (QUENLO_REQUIRE_TOOLS is ON): install clang libclang-rt-14-dev'; do
    # CMake wraps an error's text: compared with the lines joined.
    echo "$out" | tr -s ' \n' '  ' | grep -qF -- "$expected" ||
      fail "configuring with QUENLO_REQUIRE_TOOLS=ON does not say: $expected"
  done
  [ $status -eq 0 ] || echo "$out"
fi
[ $status -eq 0 ] && echo "missing tools: said while configuring, shown as skipped, refused when required"
exit $status
