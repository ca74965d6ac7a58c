#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# quenlo-check alone on a console that nobody sees, as a scheduled task's or
# a service's is: Wine gives a program started on a terminal (script(1)
# makes one) such a console, its window hidden. With --pause, and given
# files only (as a drop on the program gives them), it must not wait for
# Enter, and the terminal must show byte for byte what a run with an option
# and no --pause shows, with the same exit code.
#   check_pause_console.sh QUENLO_CHECK EMULATOR...
set -euo pipefail
check=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# "123456789" sealed, and a copy with a byte changed.
printf '123456789\xfc\x89\x19\x18' >good.dat
printf '123456780\xfc\x89\x19\x18' >bad.dat
failed=0
# shown NAME ARGS...: what the terminal shows for the run, in NAME, and its
# exit code after it. No input comes: a wait for Enter ends in the timeout.
shown() {
  local name=$1 status=0
  shift
  timeout 120 script -qec "$* good.dat bad.dat missing.dat" /dev/null </dev/null >"$name" || status=$?
  echo "exit code $status" >>"$name"
}
shown plain "$@" "$check" --no-progress
grep -q 'FAILED (stored 0xFC891918' plain && grep -q 'exit code 2' plain ||
  { echo "FAIL: the run with --no-progress:"; cat -v plain; exit 1; }
for args in --pause ""; do
  shown held "$@" "$check" $args
  if cmp -s plain held; then
    echo "ok: ${args:-files only}"
  else
    echo "FAIL: ${args:-files only}: the terminal shows"
    cat -v held
    echo "where a run without it shows"
    cat -v plain
    failed=1
  fi
done
exit "$failed"
