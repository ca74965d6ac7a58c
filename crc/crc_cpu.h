// SPDX-License-Identifier: MIT
// What the CPU offers and the OS preserves across context switches.
#ifndef QUENLO_CRC_CPU_H
#define QUENLO_CRC_CPU_H

namespace quenlo_crc {

struct TCpuFeatures {
  bool Sse41 = false;
  bool Pclmul = false;
  bool Avx2 = false;     // with the OS saving ymm state
  bool Vpclmul = false;  // VPCLMULQDQ on ymm (and zmm with Avx512)
  bool Avx512 = false;   // F, BW and VL, with the OS saving zmm and mask state
};

// All false off x86.
TCpuFeatures DetectCpu();

}  // namespace quenlo_crc

#endif  // QUENLO_CRC_CPU_H
