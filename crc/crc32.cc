// SPDX-License-Identifier: MIT
// The C interface: the CRC value itself, chainable the way zlib's crc32 is,
// on the same kernels as Crc32Update.
#include "quenlo/crc32.h"

#include <array>
#include <cstdint>

#include "crc_internal.h"

namespace {

// Register arithmetic: bit i is the coefficient of x^i, P = x^32 + 0x04C11DB7.
constexpr uint32_t TimesX(uint32_t A) {
  return (A & 0x80000000u) ? (A << 1) ^ 0x04C11DB7u : A << 1;
}

constexpr uint32_t MultiplyModP(uint32_t A, uint32_t B) {
  uint32_t Product = 0;
  for (int Bit = 31; Bit >= 0; --Bit) {
    Product = TimesX(Product);
    if ((B >> Bit) & 1u) Product ^= A;
  }
  return Product;
}

// Entry K is x^(8 * 2^K) mod P: appending 2^K bytes multiplies by it.
constexpr std::array<uint32_t, 64> MakeBytePowers() {
  std::array<uint32_t, 64> Powers{};
  Powers[0] = 0x100u;  // x^8
  for (size_t K = 1; K < Powers.size(); ++K)
    Powers[K] = MultiplyModP(Powers[K - 1], Powers[K - 1]);
  return Powers;
}

constexpr std::array<uint32_t, 64> BytePowers = MakeBytePowers();

}  // namespace

extern "C" {

uint32_t quenlo_crc32(uint32_t crc, const void* data, size_t len) {
  if (len == 0) return crc;
  // The inversions turn the value back into the running register and out
  // again; from 0 that is the initial register 0xFFFFFFFF.
  return ~quenlo_crc::Update(~crc, static_cast<const uint8_t*>(data), len);
}

// With initial register and final XOR both all ones, they cancel:
//   crc(A B) = crc(A) * x^(8 len(B)) + crc(B)  (mod P).
uint32_t quenlo_crc32_combine(uint32_t crc1, uint32_t crc2, uint64_t len2) {
  for (size_t K = 0; len2 != 0; ++K, len2 >>= 1)
    if (len2 & 1u) crc1 = MultiplyModP(crc1, BytePowers[K]);
  return crc1 ^ crc2;
}

const char* quenlo_version(void) { return QUENLO_VERSION_STRING; }

}  // extern "C"
