# 32-bit x86 Windows console build. Its executables cannot run under this
# project's Wine (a 64-bit-only setup), so no emulator is set.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUENLO_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
