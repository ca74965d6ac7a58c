# SPDX-License-Identifier: MIT
# 32-bit x86 Windows console build. Its tests run under Wine's 32-bit side
# through tools/run-x86.sh, which on first use installs and prepares what that
# takes (qemu's i386 emulation where the kernel runs no 32-bit code).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUENLO_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The runner's state (Wine prefix, emulator, set-up log) is the build's own.
if(NOT QUENLO_X86_WINE)
  set(QUENLO_X86_WINE ${CMAKE_BINARY_DIR}/wine)
endif()
get_filename_component(QUENLO_RUN_X86 ${CMAKE_CURRENT_LIST_DIR}/../tools/run-x86.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env QUENLO_X86_WINE=${QUENLO_X86_WINE} /bin/bash ${QUENLO_RUN_X86})
