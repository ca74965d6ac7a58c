/* SPDX-License-Identifier: MIT */
/* <quenlo/verify.h> in a C99 file that uses one of its functions, built
 * with warnings as errors: an unused one may cost nothing, not even a
 * warning. */
#include "quenlo/verify.h"

int main(void) {
  static const unsigned char Image[13] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                          0xFC, 0x89, 0x19, 0x18};
  return quenlo_verify_sealed(Image, sizeof Image) == 1 &&
                 quenlo_verify_sealed(Image, sizeof Image - 1) == 0
             ? 0
             : 1;
}
