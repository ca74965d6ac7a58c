// PCLMULQDQ folding for CPUs with AVX2 but not VPCLMULQDQ (Haswell to
// Cascade Lake, Zen 1 and 2); built with -mavx2 -mpclmul only.
//
// There, PSHUFB and PCLMULQDQ share one port, so the byte reversal each
// 16-byte block needs costs a third of the folding throughput. Reversing 32
// bytes per shuffle into a small buffer first, then folding from that
// buffer, moves half of that work off the port.
#include <algorithm>
#include <bit>

#include "crc_fold_x86.h"

namespace quenlo_crc {

uint32_t UpdatePclmulAvx2(uint32_t Crc, const uint8_t* Data, size_t Count) {
  if (Count < 64) return UpdateSlicing16(Crc, Data, Count);
  const size_t Stride = 16 * Ways;
  if (Count < 2 * Stride)
    return Finish128(FirstBlock128(Crc, Data), Data + 16, Count - 16);

  const __m128i Reverse = ReverseBytes128();
  __m128i Acc[Ways];
  Acc[0] = FirstBlock128(Crc, Data);
#pragma GCC unroll 8
  for (int I = 1; I < Ways; ++I) Acc[I] = Load128(Data + 16 * I, Reverse);
  Data += Stride;
  Count -= Stride;

  // Small enough to stay in L1 next to the data; a multiple of Stride.
  constexpr size_t BatchBytes = 2048;
  __m128i Reversed[BatchBytes / 16];
  const __m256i Reverse256 = _mm256_broadcastsi128_si256(Reverse);
  const __m128i K = FoldPair128(fold::FoldBy(128 * Ways));
  while (Count >= Stride) {
    const size_t Batch = std::min(BatchBytes, Count - Count % Stride);
    for (size_t I = 0; I < Batch; I += 32) {
      const __m256i Raw =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data + I));
      // Unaligned store: a 32-byte aligned stack slot is not reliable on
      // every Windows toolchain.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(&Reversed[I / 16]),
                          _mm256_shuffle_epi8(Raw, Reverse256));
    }
    for (size_t Block = 0; Block < Batch / 16; Block += Ways) {
#pragma GCC unroll 8
      for (int I = 0; I < Ways; ++I)
        Acc[I] = _mm_xor_si128(Fold128(Acc[I], K), Reversed[Block + static_cast<size_t>(I)]);
    }
    Data += Batch;
    Count -= Batch;
  }

#pragma GCC unroll 4
  for (int Half = Ways / 2; Half >= 1; Half /= 2) {
    const __m128i KHalf = FoldPair128(
        fold::MergePairs[std::countr_zero(static_cast<unsigned>(Half))]);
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
