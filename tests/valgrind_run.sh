#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the program's three ways out under valgrind's memcheck: a seal, the
# notice, and a report. Any memory error or leak fails the test.
set -u
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c 100000 /dev/urandom > "$dir/file"
check() {
  expected=$1; shift
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite "$@" \
    >"$dir/out" 2>"$dir/err" </dev/null
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "exit $status, expected $expected: $*"; cat "$dir/err"; exit 1
  fi
}
check 0 "$program" "$dir/file"
check 0 "$program"
check 1 "$program" "$dir/missing"
[ "$(wc -c < "$dir/file")" -eq 100004 ] || { echo "file not sealed"; exit 1; }
echo "valgrind: no errors"
