/* SPDX-License-Identifier: MIT */
/* The C interface from strict C99: it compiles, links and gives the check
 * value, a chained value, a combined value and the residue. */
#include <stdio.h>
#include <string.h>

#include "quenlo/crc32.h"

static int Failed = 0;

static void Expect(int Ok, const char *What) {
  if (!Ok) {
    printf("FAILED: %s\n", What);
    Failed = 1;
  }
}

int main(void) {
  const char *Data = "123456789";
  uint32_t Crc = quenlo_crc32(0, Data, 4);
  unsigned char Sealed[13];
  uint32_t Whole;

  Crc = quenlo_crc32(Crc, Data + 4, 5);
  Expect(Crc == QUENLO_CRC32_CHECK, "check value in two calls");
  Whole = quenlo_crc32_combine(quenlo_crc32(0, Data, 2), quenlo_crc32(0, Data + 2, 7), 7);
  Expect(Whole == 0xFC891918u, "combine");

  memcpy(Sealed, Data, 9);
  Sealed[9] = (unsigned char)(Crc >> 24);
  Sealed[10] = (unsigned char)(Crc >> 16);
  Sealed[11] = (unsigned char)(Crc >> 8);
  Sealed[12] = (unsigned char)Crc;
  Expect(quenlo_crc32(0, Sealed, sizeof Sealed) == QUENLO_CRC32_RESIDUE, "residue");
  Expect(strcmp(quenlo_version(), QUENLO_VERSION_STRING) == 0, "version");
  return Failed;
}
