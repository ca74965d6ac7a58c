# SPDX-License-Identifier: MIT
# Shared by the Linux cross toolchain files; they set QUENLO_CROSS_TRIPLET,
# CMAKE_SYSTEM_PROCESSOR and QUENLO_QEMU_CPU. Debian's cross compilers and
# qemu-user (installed by tools/test.sh) build and run them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUENLO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUENLO_CROSS_TRIPLET}-g++)

# The cross compiler's own tree; the target's Debian packages that
# tools/test-cross.sh unpacks (Google Benchmark); and / for those installed
# through multiarch (lib/<triplet>), libbenchmark-dev:arm64 for instance.
get_filename_component(QUENLO_CROSS_DEPS
  ${CMAKE_CURRENT_LIST_DIR}/../build/cross-deps/${QUENLO_CROSS_TRIPLET} ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${QUENLO_CROSS_TRIPLET} ${QUENLO_CROSS_DEPS} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The packages name the library directory after the target, not the host.
set(CMAKE_LIBRARY_ARCHITECTURE ${QUENLO_CROSS_TRIPLET})

# Tests run the target's programs through qemu-user with the target's C
# library; no machine-wide binfmt handler is needed.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${QUENLO_CROSS_TRIPLET}
    -cpu ${QUENLO_QEMU_CPU})
