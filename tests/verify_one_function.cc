// SPDX-License-Identifier: MIT
// <quenlo/verify.h> from C++98 in a file that uses one of its functions,
// built with warnings as errors.
#include "quenlo/verify.h"

int main() {
  return quenlo_verify_crc32(quenlo_verify_crc32(0, "1234", 4), "56789", 5) == 0xFC891918u ? 0
                                                                                            : 1;
}
