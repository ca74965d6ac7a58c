/* SPDX-License-Identifier: MIT */
/* No bytes at a null pointer, which <quenlo/crc32.h> allows, may not be
 * undefined behaviour in <quenlo/verify.h> either: in C, even null + 0 is.
 * Built as C99 and as C++98 under -fsanitize=undefined (verify_ubsan.sh). */
#include "quenlo/verify.h"

int main(void) {
  static const unsigned char Digits[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const uint32_t Start = quenlo_verify_crc32(0, Digits, 4);
  int Failed = 0;
  Failed |= quenlo_verify_crc32(0, NULL, 0) != 0;
  Failed |= quenlo_verify_crc32(0x12345678u, NULL, 0) != 0x12345678u;
  /* An empty piece at null in the middle of a chain changes nothing. */
  Failed |= quenlo_verify_crc32(quenlo_verify_crc32(Start, NULL, 0), Digits + 4, 5) !=
            QUENLO_CRC32_CHECK;
  Failed |= quenlo_verify_sealed(NULL, 0) != 0;
  return Failed;
}
