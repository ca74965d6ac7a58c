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
  bool Pmull = false;    // AArch64's 64-bit PMULL/PMULL2, as the kernel reports it
};

// The x86 features from CPUID, PMULL from the Linux auxiliary vector; all
// false where neither can be asked.
TCpuFeatures DetectCpu();

}  // namespace quenlo_crc

#endif  // QUENLO_CRC_CPU_H
