# SPDX-License-Identifier: MIT
# IBM Z Linux: big-endian, so its tests show that nothing depends on byte
# order.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QUENLO_CROSS_TRIPLET s390x-linux-gnu)
set(QUENLO_QEMU_CPU max)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
