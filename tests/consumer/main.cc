// Prints the CRC-32 of "123456789" through the installed library and exits
// with 0 only when it is the check value. The trailer word that Crc32Final
// returns holds it byte-swapped.
#include <quenlo/crc.h>

#include <cstdio>

int main() {
  using namespace quenlo;
  TCrc32 Crc;
  Crc32Init(Crc);
  Crc32Update(Crc, "12345", 5);
  Crc32Update(Crc, "6789", 4);
  const uint32_t Value = SwapBytes32(Crc32Final(Crc));
  std::printf("CRC-32/BZIP2 of \"123456789\": 0x%08X\n", static_cast<unsigned>(Value));
  return Value == 0xFC891918u ? 0 : 1;
}
