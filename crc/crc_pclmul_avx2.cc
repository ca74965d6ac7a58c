// SPDX-License-Identifier: MIT
// PCLMULQDQ folding for CPUs with AVX2 but not VPCLMULQDQ (Haswell to
// Cascade Lake, Zen 1 and 2); built with -mavx2 -mpclmul only.
//
// The same folding as crc_pclmul.cc; the VEX encoding's three-operand forms
// drop the register copies the SSE forms need, and on these cores, where
// the shuffle and the multiplies share one port, that is measurably faster.
#include "crc_fold_x86.h"

namespace quenlo_crc {

uint32_t UpdatePclmulAvx2(uint32_t Crc, const uint8_t* Data, size_t Count) {
  return UpdateFolding128(Crc, Data, Count);
}

}  // namespace quenlo_crc
