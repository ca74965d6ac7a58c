// SPDX-License-Identifier: MIT
// Links quenlo beside its own Crc32Table, TCrc32, Crc32Update and crc.h:
// exits with 0 only when both units give their own check values and quenlo
// combines.
#include "crc.h"  // the host's own, found first

#include <quenlo/crc.h>
#include <quenlo/crc32.h>

#include <cstdio>

uint32_t Crc32Table[256];

void Crc32Init(TCrc32& Crc) {
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t R = I << 24;
    for (int Bit = 0; Bit < 8; ++Bit) R = (R & 0x80000000u) ? (R << 1) ^ 0x04C11DB7u : R << 1;
    Crc32Table[I] = R;
  }
  Crc.Register = 0xFFFFFFFFu;
}

void Crc32Update(TCrc32& Crc, const void* Data, size_t Count) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  for (size_t I = 0; I < Count; ++I)
    Crc.Register = Crc32Table[(Crc.Register >> 24) ^ Bytes[I]] ^ (Crc.Register << 8);
}

int main() {
  TCrc32 Host;
  Crc32Init(Host);
  Crc32Update(Host, "123456789", 9);

  quenlo::TCrc32 Quenlo;
  quenlo::Crc32Init(Quenlo);
  quenlo::Crc32Update(Quenlo, "123456789", 9);
  const uint32_t Value = quenlo::SwapBytes32(quenlo::Crc32Final(Quenlo));
  const uint32_t Combined =
      quenlo_crc32_combine(quenlo_crc32(0, "1", 1), quenlo_crc32(0, "23456789", 8), 8);

  std::printf("host 0x%08X, quenlo 0x%08X 0x%08X\n", static_cast<unsigned>(Host.Register),
              static_cast<unsigned>(Value), static_cast<unsigned>(Combined));
  // CRC-32/MPEG-2's check value is 0x0376E6E7.
  return Host.Register == 0x0376E6E7u && Value == 0xFC891918u && Combined == Value ? 0 : 1;
}
