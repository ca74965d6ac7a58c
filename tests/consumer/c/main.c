/* SPDX-License-Identifier: MIT */
/* A C program built with pkg-config's flags: exits with 0 only when the
 * check value comes out in two calls and from combine. */
#include <quenlo/crc32.h>
#include <stdio.h>

int main(void) {
  uint32_t crc = quenlo_crc32(0, "12345", 5);
  uint32_t combined;
  crc = quenlo_crc32(crc, "6789", 4);
  combined = quenlo_crc32_combine(quenlo_crc32(0, "1234567", 7), quenlo_crc32(0, "89", 2), 2);
  printf("quenlo %s: 0x%08X 0x%08X\n", quenlo_version(), (unsigned)crc, (unsigned)combined);
  return crc == QUENLO_CRC32_CHECK && combined == crc ? 0 : 1;
}
