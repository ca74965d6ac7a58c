# SPDX-License-Identifier: MIT
# 64-bit Arm Linux. qemu's "max" CPU has PMULL, so the folding kernel runs in
# the tests.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUENLO_CROSS_TRIPLET aarch64-linux-gnu)
set(QUENLO_QEMU_CPU max)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
