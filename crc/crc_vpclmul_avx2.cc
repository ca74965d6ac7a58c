// SPDX-License-Identifier: MIT
// VPCLMULQDQ folding on 256-bit registers (two 128-bit lanes each); built
// with -mavx2 -mpclmul -mvpclmulqdq only.

#include "crc_fold_x86.h"

namespace quenlo_crc {

namespace {

inline __m256i Wide(__m128i Lane) { return _mm256_broadcastsi128_si256(Lane); }

inline __m256i Load256(const uint8_t* Data, __m256i Reverse) {
  return _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data)), Reverse);
}

inline __m256i Fold256(__m256i Acc, __m256i K) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(Acc, K, 0x00),
                          _mm256_clmulepi64_epi128(Acc, K, 0x11));
}

}  // namespace

uint32_t UpdateVpclmulAvx2(uint32_t Crc, const uint8_t* Data, size_t Count) {
  const size_t Stride = 32 * Ways;
  if (Count < 2 * Stride) {
    if (Count < 64) return UpdateSlicing16(Crc, Data, Count);
    return Finish128(FirstBlock128(Crc, Data), Data + 16, Count - 16);
  }
  const __m256i Reverse = Wide(ReverseBytes128());

  __m256i Acc[Ways];
  Acc[0] = _mm256_xor_si256(Load256(Data, Reverse),
                            _mm256_setr_epi32(0, 0, 0, static_cast<int>(Crc),
                                              0, 0, 0, 0));
#pragma GCC unroll 8
  for (int I = 1; I < Ways; ++I) Acc[I] = Load256(Data + 32 * I, Reverse);
  Data += Stride;
  Count -= Stride;

  const __m256i K = Wide(FoldPair128(fold::FoldBy(256 * Ways)));
  for (; Count >= Stride; Count -= Stride, Data += Stride) {
#pragma GCC unroll 8
    for (int I = 0; I < Ways; ++I)
      Acc[I] = _mm256_xor_si256(Fold256(Acc[I], K),
                                Load256(Data + 32 * I, Reverse));
  }

  // As in crc_pclmul.cc, with accumulators Half * 256 bits apart.
#pragma GCC unroll 4
  for (int Half = Ways / 2; Half >= 1; Half /= 2) {
    const __m256i KHalf = Wide(FoldPair128(
        fold::MergePairs[1 + Log2(Half)]));
#pragma GCC unroll 4
    for (int I = 0; I < Half; ++I) {
      __m256i& Older = Acc[Ways - 2 * Half + I];
      __m256i& Newer = Acc[Ways - Half + I];
      Newer = _mm256_xor_si256(Newer, Fold256(Older, KHalf));
    }
  }

  __m256i Last = Acc[Ways - 1];
  const __m256i K256 = Wide(FoldPair128(fold::FoldBy(256)));
  for (; Count >= 32; Count -= 32, Data += 32)
    Last = _mm256_xor_si256(Fold256(Last, K256), Load256(Data, Reverse));

  // The low lane holds the earlier 16 bytes.
  const __m128i K128 = FoldPair128(fold::FoldBy(128));
  const __m128i Lane = _mm_xor_si128(Fold128(_mm256_castsi256_si128(Last), K128),
                                     _mm256_extracti128_si256(Last, 1));
  return Finish128(Lane, Data, Count);
}

}  // namespace quenlo_crc
