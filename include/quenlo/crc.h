// SPDX-License-Identifier: MIT
// quenlo CRC unit: CRC-32/BZIP2 (polynomial 0x04C11DB7, MSB first, init and
// final XOR 0xFFFFFFFF), computed incrementally over blocks of bytes: what
// quenlo itself runs. Programs that want the CRC value itself, or counts
// past 4 GiB in one call, have quenlo_crc32 in <quenlo/crc32.h>.
#ifndef QUENLO_CRC_H
#define QUENLO_CRC_H

#if __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "<quenlo/crc.h> needs C++17; C and older C++ have <quenlo/crc32.h>"
#endif

#include <array>
#include <cstdint>

#include "quenlo/crc32.h"

namespace quenlo {

struct TCrc32 {
  // Between Crc32Init and Crc32Final: the running register, not inverted and
  // not reflected. After Crc32Final: the trailer word (see Crc32Final).
  uint32_t Value;
};

namespace detail {
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> Table{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t R = I << 24;
    for (int Bit = 0; Bit < 8; ++Bit)
      R = (R & 0x80000000u) ? (R << 1) ^ 0x04C11DB7u : (R << 1);
    Table[I] = R;
  }
  return Table;
}
}  // namespace detail

// Remainder of each byte value placed in the top byte of the register.
inline constexpr std::array<uint32_t, 256> Crc32Table =
    detail::MakeCrc32Table();

constexpr uint32_t SwapBytes32(uint32_t Word) {
  return (Word >> 24) | ((Word >> 8) & 0x0000FF00u) |
         ((Word << 8) & 0x00FF0000u) | (Word << 24);
}

constexpr void Crc32Init(TCrc32& Crc) { Crc.Value = 0xFFFFFFFFu; }

// Folds Count bytes at Data into the register. Any split of the data into
// calls gives the same result; a count of 0 changes nothing.
QUENLO_API void Crc32Update(TCrc32& Crc, const void* Data, uint32_t Count);

// Turns the register into the value whose four bytes, stored little-endian,
// are the checksum most significant byte first: the file trailer. The CRC
// value itself is SwapBytes32 of the result.
constexpr uint32_t Crc32Final(TCrc32& Crc) {
  Crc.Value = ~SwapBytes32(Crc.Value);
  return Crc.Value;
}

// Register left after data followed by its own trailer, before Crc32Final;
// after the final XOR that is QUENLO_CRC32_RESIDUE, 0x38FB2284, which
// quenlo_crc32 returns for such data.
inline constexpr uint32_t Crc32Residue = 0xC704DD7Bu;

}  // namespace quenlo

#endif  // QUENLO_CRC_H
