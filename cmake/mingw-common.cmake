# SPDX-License-Identifier: MIT
# Shared by the MinGW-w64 toolchain files; they set QUENLO_MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model: GCC 12 has no std::mutex in the win32 one, and
# GoogleTest needs it. -static below takes winpthread in.
set(CMAKE_C_COMPILER ${QUENLO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENLO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENLO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENLO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLLs need to travel with the executables; no link time in
# the PE header, so that a build can be reproduced byte for byte.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
