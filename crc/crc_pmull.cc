// SPDX-License-Identifier: MIT
// PMULL folding on AArch64's 128-bit registers (little-endian only); the only
// file built with the crypto extension. The arithmetic is that of
// crc_fold.h, with the same constants.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "crc_fold.h"
#include "crc_internal.h"

namespace quenlo_crc {

namespace {

// Independent accumulators. One fold step is a PMULL and two EORs in a row;
// on a core with four vector pipes eight chains keep them busy, and with 32
// vector registers the accumulators, the next blocks and the constants
// never spill.
constexpr int Ways = 8;

// Lane 0 is the low half: bit i of the 128-bit value is the coefficient of
// x^i, so a block's first byte must land in the top byte (TBL with 15..0).
// Here rather than from <bit>: a shared inline copy built with this file's
// flags could be the one the linker keeps for every file.
constexpr int Log2(int PowerOfTwo) { return PowerOfTwo > 1 ? 1 + Log2(PowerOfTwo / 2) : 0; }

inline uint8x16_t ReverseBytes() {
  static constexpr uint8_t Index[16] = {15, 14, 13, 12, 11, 10, 9, 8,
                                        7,  6,  5,  4,  3,  2,  1, 0};
  return vld1q_u8(Index);
}

inline uint64x2_t Load(const uint8_t* Data, uint8x16_t Reverse) {
  return vreinterpretq_u64_u8(vqtbl1q_u8(vld1q_u8(Data), Reverse));
}

inline uint64x2_t Constants(uint64_t Low, uint64_t High) {
  return vcombine_u64(vcreate_u64(Low), vcreate_u64(High));
}

inline uint64x2_t FoldPair(fold::TFoldPair Pair) {
  return Constants(Pair.Low, Pair.High);
}

// Acc moved forward by the distance K was made for: low half times K's low
// lane (PMULL), high half times K's high lane (PMULL2).
inline uint64x2_t Fold(uint64x2_t Acc, uint64x2_t K) {
  const poly128_t Low = vmull_p64(vgetq_lane_p64(vreinterpretq_p64_u64(Acc), 0),
                                  vgetq_lane_p64(vreinterpretq_p64_u64(K), 0));
  const poly128_t High =
      vmull_high_p64(vreinterpretq_p64_u64(Acc), vreinterpretq_p64_u64(K));
  return veorq_u64(vreinterpretq_u64_p128(Low), vreinterpretq_u64_p128(High));
}

inline uint64x2_t Multiply(uint64_t A, uint64_t B) {
  return vreinterpretq_u64_p128(vmull_p64(A, B));
}

// The register for R * x^32 mod P, by the steps crc_fold.h derives.
inline uint32_t Reduce(uint64x2_t R) {
  const uint64_t L = vgetq_lane_u64(R, 0);
  const uint64_t H = vgetq_lane_u64(R, 1);
  // T1 = H * k(96) + L * x^32, under 96 bits.
  const uint64x2_t HK = Multiply(H, fold::XPowModP(96));
  const uint64_t T1Low = vgetq_lane_u64(HK, 0) ^ (L << 32);
  const uint64_t T1High = vgetq_lane_u64(HK, 1) ^ (L >> 32);
  // T2 = T1High * k(64) + T1Low, under 64 bits.
  const uint64_t T2 = vgetq_lane_u64(Multiply(T1High, fold::XPowModP(64)), 0) ^ T1Low;
  // Barrett: the quotient from the top 32 bits, the remainder below them.
  const uint64_t Q = vgetq_lane_u64(Multiply(T2 >> 32, fold::Mu), 0) >> 32;
  return static_cast<uint32_t>(T2 ^ vgetq_lane_u64(Multiply(Q, fold::Poly), 0));
}

// Folds the whole 16-byte blocks left at Data into Acc, reduces, and runs the
// last few bytes through the byte loop.
inline uint32_t Finish(uint64x2_t Acc, const uint8_t* Data, size_t Count) {
  const uint8x16_t Reverse = ReverseBytes();
  const uint64x2_t K = FoldPair(fold::FoldBy(128));
  for (; Count >= 16; Count -= 16, Data += 16)
    Acc = veorq_u64(Fold(Acc, K), Load(Data, Reverse));
  return UpdateBytewise(Reduce(Acc), Data, Count);
}

}  // namespace

uint32_t UpdatePmull(uint32_t Crc, const uint8_t* Data, size_t Count) {
  // Below this the final reduction costs more than the table loop.
  if (Count < 64) return UpdateSlicing16(Crc, Data, Count);
  const uint8x16_t Reverse = ReverseBytes();
  // The register goes onto the top 32 bits of the first block.
  const uint64x2_t First =
      veorq_u64(Load(Data, Reverse), Constants(0, uint64_t{Crc} << 32));
  const size_t Stride = 16 * Ways;
  if (Count < 2 * Stride) return Finish(First, Data + 16, Count - 16);

  uint64x2_t Acc[Ways];
  Acc[0] = First;
  for (int I = 1; I < Ways; ++I) Acc[I] = Load(Data + 16 * I, Reverse);
  Data += Stride;
  Count -= Stride;

  const uint64x2_t K = FoldPair(fold::FoldBy(128 * Ways));
  for (; Count >= Stride; Count -= Stride, Data += Stride) {
#pragma GCC unroll 8
    for (int I = 0; I < Ways; ++I)
      Acc[I] = veorq_u64(Fold(Acc[I], K), Load(Data + 16 * I, Reverse));
  }

  // Halve the live accumulators each round: the older half folds onto the
  // newer half, which lies Half blocks further on.
#pragma GCC unroll 4
  for (int Half = Ways / 2; Half >= 1; Half /= 2) {
    const uint64x2_t KHalf = FoldPair(fold::MergePairs[Log2(Half)]);
#pragma GCC unroll 4
    for (int I = 0; I < Half; ++I) {
      uint64x2_t& Older = Acc[Ways - 2 * Half + I];
      uint64x2_t& Newer = Acc[Ways - Half + I];
      Newer = veorq_u64(Newer, Fold(Older, KHalf));
    }
  }
  return Finish(Acc[Ways - 1], Data, Count);
}

}  // namespace quenlo_crc
