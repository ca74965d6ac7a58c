// SPDX-License-Identifier: MIT
// VPCLMULQDQ folding on 512-bit registers (four 128-bit lanes each); built
// with -mavx512f -mavx512bw -mavx512vl -mpclmul -mvpclmulqdq only.

#include "crc_fold_x86.h"

namespace quenlo_crc {

namespace {

// The unmasked broadcast and extract intrinsics trip GCC 12's
// maybe-uninitialized warning inside its own headers; the zero-masked forms
// with every lane selected do the same thing.
inline __m512i Wide512(__m128i Lane) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, Lane);
}
inline __m256i Wide256(__m128i Lane) { return _mm256_broadcastsi128_si256(Lane); }

inline __m512i Load512(const uint8_t* Data, __m512i Reverse) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(Data), Reverse);
}

// Folded Acc plus Next in one three-way XOR.
inline __m512i Fold512(__m512i Acc, __m512i K, __m512i Next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(Acc, K, 0x00),
                                   _mm512_clmulepi64_epi128(Acc, K, 0x11),
                                   Next, 0x96);
}

}  // namespace

uint32_t UpdateVpclmulAvx512(uint32_t Crc, const uint8_t* Data, size_t Count) {
  const size_t Stride = 64 * Ways;
  if (Count < 2 * Stride) {
    if (Count < 64) return UpdateSlicing16(Crc, Data, Count);
    return Finish128(FirstBlock128(Crc, Data), Data + 16, Count - 16);
  }
  const __m512i Reverse = Wide512(ReverseBytes128());

  __m512i Acc[Ways];
  Acc[0] = _mm512_xor_si512(
      Load512(Data, Reverse),
      _mm512_setr_epi32(0, 0, 0, static_cast<int>(Crc), 0, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0));
#pragma GCC unroll 8
  for (int I = 1; I < Ways; ++I) Acc[I] = Load512(Data + 64 * I, Reverse);
  Data += Stride;
  Count -= Stride;

  const __m512i K = Wide512(FoldPair128(fold::FoldBy(512 * Ways)));
  for (; Count >= Stride; Count -= Stride, Data += Stride) {
#pragma GCC unroll 8
    for (int I = 0; I < Ways; ++I)
      Acc[I] = Fold512(Acc[I], K, Load512(Data + 64 * I, Reverse));
  }

  // As in crc_pclmul.cc, with accumulators Half * 512 bits apart.
#pragma GCC unroll 4
  for (int Half = Ways / 2; Half >= 1; Half /= 2) {
    const __m512i KHalf = Wide512(FoldPair128(
        fold::MergePairs[2 + Log2(Half)]));
#pragma GCC unroll 4
    for (int I = 0; I < Half; ++I)
      Acc[Ways - Half + I] =
          Fold512(Acc[Ways - 2 * Half + I], KHalf, Acc[Ways - Half + I]);
  }

  __m512i Last = Acc[Ways - 1];
  const __m512i K512 = Wide512(FoldPair128(fold::FoldBy(512)));
  for (; Count >= 64; Count -= 64, Data += 64)
    Last = Fold512(Last, K512, Load512(Data, Reverse));

  // Lower halves hold the earlier bytes: 512 to 256 to 128 bits.
  const __m256i K256 = Wide256(FoldPair128(fold::FoldBy(256)));
  const __m256i Low256 = _mm512_maskz_extracti64x4_epi64(0xFF, Last, 0);
  const __m256i Half256 = _mm256_ternarylogic_epi64(
      _mm256_clmulepi64_epi128(Low256, K256, 0x00),
      _mm256_clmulepi64_epi128(Low256, K256, 0x11),
      _mm512_maskz_extracti64x4_epi64(0xFF, Last, 1), 0x96);
  const __m128i K128 = FoldPair128(fold::FoldBy(128));
  const __m128i Lane =
      _mm_xor_si128(Fold128(_mm256_castsi256_si128(Half256), K128),
                    _mm256_extracti128_si256(Half256, 1));
  return Finish128(Lane, Data, Count);
}

}  // namespace quenlo_crc
