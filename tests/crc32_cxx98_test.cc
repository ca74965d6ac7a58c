// SPDX-License-Identifier: MIT
// <quenlo/crc32.h> from C++98: nothing newer in the header.
#include "quenlo/crc32.h"

int main() {
  return quenlo_crc32(0, "123456789", 9) == QUENLO_CRC32_CHECK ? 0 : 1;
}
