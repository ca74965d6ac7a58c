// SPDX-License-Identifier: MIT
// PCLMULQDQ folding on 128-bit lanes; built with -msse4.1 -mpclmul only.
#include "crc_fold_x86.h"

namespace quenlo_crc {

uint32_t UpdatePclmul(uint32_t Crc, const uint8_t* Data, size_t Count) {
  return UpdateFolding128(Crc, Data, Count);
}

}  // namespace quenlo_crc
