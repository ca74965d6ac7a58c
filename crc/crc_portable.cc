// SPDX-License-Identifier: MIT
#include <array>
#include <bit>
#include <cstring>

#include "quenlo/crc.h"
#include "crc_internal.h"

namespace quenlo_crc {

using quenlo::Crc32Table;
using quenlo::SwapBytes32;

namespace {

// Slice K maps a byte to its remainder when K more bytes follow it: slice 0
// is Crc32Table, and each next slice pushes one zero byte through the last.
constexpr std::array<std::array<uint32_t, 256>, 16> MakeSlices() {
  std::array<std::array<uint32_t, 256>, 16> Slices{};
  Slices[0] = Crc32Table;
  for (size_t K = 1; K < 16; ++K)
    for (size_t B = 0; B < 256; ++B) {
      const uint32_t Prev = Slices[K - 1][B];
      Slices[K][B] = Crc32Table[Prev >> 24] ^ (Prev << 8);
    }
  return Slices;
}

constexpr std::array<std::array<uint32_t, 256>, 16> Slices = MakeSlices();

// The four bytes at Data as a word whose lowest byte is the first one.
inline uint32_t LoadFirstByteLow(const uint8_t* Data) {
  uint32_t Word;
  std::memcpy(&Word, Data, sizeof Word);
  if constexpr (std::endian::native == std::endian::big) Word = SwapBytes32(Word);
  return Word;
}

inline uint32_t Byte(uint32_t Word, int Index) {
  return (Word >> (8 * Index)) & 0xFFu;
}

}  // namespace

uint32_t UpdateBytewise(uint32_t Crc, const uint8_t* Data, size_t Count) {
  for (size_t I = 0; I < Count; ++I)
    Crc = Crc32Table[(Crc >> 24) ^ Data[I]] ^ (Crc << 8);
  return Crc;
}

uint32_t UpdateSlicing16(uint32_t Crc, const uint8_t* Data, size_t Count) {
  for (; Count >= 16; Count -= 16, Data += 16) {
    // The register lines up with the first four bytes, top byte first.
    const uint32_t W0 = LoadFirstByteLow(Data) ^ SwapBytes32(Crc);
    const uint32_t W1 = LoadFirstByteLow(Data + 4);
    const uint32_t W2 = LoadFirstByteLow(Data + 8);
    const uint32_t W3 = LoadFirstByteLow(Data + 12);
    Crc = Slices[15][Byte(W0, 0)] ^ Slices[14][Byte(W0, 1)] ^
          Slices[13][Byte(W0, 2)] ^ Slices[12][Byte(W0, 3)] ^
          Slices[11][Byte(W1, 0)] ^ Slices[10][Byte(W1, 1)] ^
          Slices[9][Byte(W1, 2)] ^ Slices[8][Byte(W1, 3)] ^
          Slices[7][Byte(W2, 0)] ^ Slices[6][Byte(W2, 1)] ^
          Slices[5][Byte(W2, 2)] ^ Slices[4][Byte(W2, 3)] ^
          Slices[3][Byte(W3, 0)] ^ Slices[2][Byte(W3, 1)] ^
          Slices[1][Byte(W3, 2)] ^ Slices[0][Byte(W3, 3)];
  }
  return UpdateBytewise(Crc, Data, Count);
}

}  // namespace quenlo_crc
