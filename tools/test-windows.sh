#!/usr/bin/env bash
# Builds the Windows console programs (presets windows-x86 and windows-x64)
# and runs the x64 test suite under Wine. The 32-bit build is compiled and
# linked only: the Wine here (wine64 on a kernel without 32-bit support)
# cannot run 32-bit code.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

for preset in windows-x86 windows-x64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# The 32-bit programs' resources; the x64 ones are checked with their tests.
bash tools/check-windows-resources.sh build/windows-x86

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

echo "== windows-x64 tests under Wine"
status=0
ctest --preset windows-x64 -j "$jobs" || status=$?
/usr/lib/wine/wineserver -w
exit "$status"
