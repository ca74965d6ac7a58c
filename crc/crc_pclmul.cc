// PCLMULQDQ folding on 128-bit lanes; built with -msse4.1 -mpclmul only.
#include <bit>

#include "crc_fold_x86.h"

namespace quenlo_crc {

uint32_t UpdatePclmul(uint32_t Crc, const uint8_t* Data, size_t Count) {
  // Below this the final reduction costs more than the table loop.
  if (Count < 64) return UpdateSlicing16(Crc, Data, Count);
  const __m128i Reverse = ReverseBytes128();
  const size_t Stride = 16 * Ways;
  if (Count < 2 * Stride) {
    const __m128i First = FirstBlock128(Crc, Data);
    return Finish128(First, Data + 16, Count - 16);
  }

  // Ways independent chains hide the multiply latency.
  __m128i Acc[Ways];
  Acc[0] = FirstBlock128(Crc, Data);
#pragma GCC unroll 8
  for (int I = 1; I < Ways; ++I) Acc[I] = Load128(Data + 16 * I, Reverse);
  Data += Stride;
  Count -= Stride;

  const __m128i K = FoldPair128(fold::FoldBy(128 * Ways));
  for (; Count >= Stride; Count -= Stride, Data += Stride) {
#pragma GCC unroll 8
    for (int I = 0; I < Ways; ++I)
      Acc[I] = _mm_xor_si128(Fold128(Acc[I], K), Load128(Data + 16 * I, Reverse));
  }

  // Halve the live accumulators each round: the older half folds onto the
  // newer half, which lies Half blocks further on.
#pragma GCC unroll 4
  for (int Half = Ways / 2; Half >= 1; Half /= 2) {
    const __m128i KHalf = FoldPair128(fold::MergePairs[std::countr_zero(
        static_cast<unsigned>(Half))]);
#pragma GCC unroll 4
    for (int I = 0; I < Half; ++I) {
      __m128i& Older = Acc[Ways - 2 * Half + I];
      __m128i& Newer = Acc[Ways - Half + I];
      Newer = _mm_xor_si128(Newer, Fold128(Older, KHalf));
    }
  }
  return Finish128(Acc[Ways - 1], Data, Count);
}

}  // namespace quenlo_crc
