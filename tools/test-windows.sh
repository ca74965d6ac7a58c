#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows console programs (presets windows-x86 and windows-x64)
# and runs the whole test suite on both: x64 under wine64, the 32-bit build
# under Wine's 32-bit side through tools/run-x86.sh (which installs and
# prepares that on first use, qemu's i386 emulation included where the
# kernel runs no 32-bit code).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

for preset in windows-x86 windows-x64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
# Wine now and then fails to start a process (CreateProcess: Win32 error
# 1359, or no output at all) or crashes one at its exit after its test has
# passed, under parallel load only. So a test that fails gets one more run
# here; one that fails twice fails the suite. Native suites never retry.
retry=(--repeat until-pass:2)

# The prefix the toolchain file hands to Wine (cmake/mingw-x86_64.cmake).
# Made here, once: on first start Wine prints set-up messages and takes
# half a minute, which would otherwise land in the first test.
export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows-x64/wineprefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== Wine prefix $WINEPREFIX"
  if ! /usr/lib/wine/wine64 wineboot --init >"$WINEPREFIX.log" 2>&1; then
    cat "$WINEPREFIX.log" >&2
    exit 1
  fi
fi
/usr/lib/wine/wineserver -w

# ctest lists each GoogleTest program's tests by running it under Wine when
# it first reads the tests; a start that fails there stops the whole run,
# with no retry. A listing that worked is kept, so list them first, retried.
discover() {
  local try
  for try in 1 2 3; do
    ctest --preset "$1" -N >"build/$1/discovery.log" 2>&1 && return 0
    echo "listing the tests of $1 failed (try $try)"
  done
  cat "build/$1/discovery.log" >&2
  return 1
}

echo "== windows-x64 tests under Wine"
discover windows-x64 || status=$?
ctest --preset windows-x64 -j "$jobs" "${retry[@]}" || status=$?
/usr/lib/wine/wineserver -w
unset WINEPREFIX

# The state the toolchain file hands to the runner (cmake/mingw-i686.cmake).
# Prepared before the tests, so that its time shows apart and no test's
# time-out can meet it.
export QUENLO_X86_WINE="$PWD/build/windows-x86/wine"
# Its wineserver stays up until told: not past this script.
trap 'bash tools/run-x86.sh --stop' EXIT
echo "== windows-x86: 32-bit Wine"
started=$SECONDS
bash tools/run-x86.sh --setup
echo "ready in $((SECONDS - started)) s; 32-bit code runs: $(cat "$QUENLO_X86_WINE/mode")"

echo "== windows-x86 tests under Wine's 32-bit side"
started=$SECONDS
discover windows-x86 || status=$?
ctest --preset windows-x86 -j "$jobs" "${retry[@]}" || status=$?
echo "ran in $((SECONDS - started)) s"
exit "$status"
