// SPDX-License-Identifier: MIT
// Uses both installed headers: exits with 0 only when the C interface and
// the C++ unit give the check value, in pieces and combined.
#include <quenlo/crc.h>
#include <quenlo/crc32.h>

#include <cstdio>

int main() {
  uint32_t Crc = quenlo_crc32(0, "12345", 5);
  Crc = quenlo_crc32(Crc, "6789", 4);
  const uint32_t Combined =
      quenlo_crc32_combine(quenlo_crc32(0, "123", 3), quenlo_crc32(0, "456789", 6), 6);

  // The unit's Crc32Final returns the trailer word: the value byte-swapped.
  quenlo::TCrc32 Unit;
  quenlo::Crc32Init(Unit);
  quenlo::Crc32Update(Unit, "1234", 4);
  quenlo::Crc32Update(Unit, "56789", 5);
  const uint32_t Trailer = quenlo::Crc32Final(Unit);

  std::printf("quenlo %s: 0x%08X 0x%08X 0x%08X\n", quenlo_version(), static_cast<unsigned>(Crc),
              static_cast<unsigned>(Combined), static_cast<unsigned>(quenlo::SwapBytes32(Trailer)));
  return Crc == 0xFC891918u && Combined == Crc && Trailer == 0x181989FCu ? 0 : 1;
}
