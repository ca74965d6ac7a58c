# SPDX-License-Identifier: MIT
# 64-bit x86 Windows console build; its tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUENLO_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# A prefix of the build's own keeps test runs apart from the user's Wine.
# tools/test-windows.sh creates it before the tests: on first use Wine
# prints set-up messages and takes its time.
if(NOT QUENLO_WINEPREFIX)
  set(QUENLO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEDEBUG=-all WINEPREFIX=${QUENLO_WINEPREFIX}
    /usr/lib/wine/wine64)
