// SPDX-License-Identifier: MIT
// 128-bit folding steps shared by the x86 kernels. Every kernel file is built
// with its own instruction flags, so everything here has internal linkage:
// a shared inline copy could let the linker keep the AVX-512 build of it and
// run that on a CPU without AVX-512.
#ifndef QUENLO_CRC_FOLD_X86_H
#define QUENLO_CRC_FOLD_X86_H

#ifdef QUENLO_CRC_EMULATE_SIMD
// Test builds only: SIMDe's portable versions of the intrinsics let the
// kernels' logic run on a CPU without their instructions.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <simde/x86/clmul.h>
#else
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "crc_fold.h"
#include "crc_internal.h"

namespace quenlo_crc {
namespace {

// x86-64 has 16 vector registers (32 with AVX-512), i686 only 8: the number
// of independent accumulators is chosen so that none is spilled.
#if defined(QUENLO_CRC_WAYS)
// Tests check the other word size's choice on this host.
inline constexpr int Ways = QUENLO_CRC_WAYS;
#elif defined(__x86_64__) || defined(_M_X64)
inline constexpr int Ways = 8;
#else
inline constexpr int Ways = 4;
#endif

// Puts the first byte of each 16 bytes at the top of its lane, so that lane
// bit i is the coefficient of x^i.
inline __m128i ReverseBytes128() {
  return _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// log2 of a power of two. Here rather than std::countr_zero: a debug build
// emits that as a shared weak symbol, and the linker could keep the copy
// built with another kernel's instruction flags.
constexpr int Log2(int PowerOfTwo) {
  int Bits = 0;
  while (PowerOfTwo > 1) {
    PowerOfTwo >>= 1;
    ++Bits;
  }
  return Bits;
}

inline __m128i FoldPair128(fold::TFoldPair Pair) {
  return _mm_setr_epi32(static_cast<int>(Pair.Low), 0,
                        static_cast<int>(Pair.High), 0);
}

inline __m128i Load128(const uint8_t* Data, __m128i Reverse) {
  return _mm_shuffle_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data)), Reverse);
}

// Acc moved forward by the distance K was made for.
inline __m128i Fold128(__m128i Acc, __m128i K) {
  return _mm_xor_si128(_mm_clmulepi64_si128(Acc, K, 0x00),
                       _mm_clmulepi64_si128(Acc, K, 0x11));
}

// The register for R * x^32 mod P; see crc_fold.h for the steps.
inline uint32_t Reduce128(__m128i R) {
  const __m128i K = FoldPair128({fold::XPowModP(96), fold::XPowModP(64)});
  const __m128i T1 = _mm_xor_si128(_mm_clmulepi64_si128(R, K, 0x01),
                                   _mm_slli_si128(_mm_move_epi64(R), 4));
  const __m128i T2 = _mm_xor_si128(_mm_clmulepi64_si128(T1, K, 0x11),
                                   _mm_move_epi64(T1));
  const __m128i Barrett =
      _mm_setr_epi32(static_cast<int>(static_cast<uint32_t>(fold::Mu)),
                     static_cast<int>(fold::Mu >> 32),
                     static_cast<int>(static_cast<uint32_t>(fold::Poly)),
                     static_cast<int>(fold::Poly >> 32));
  const __m128i Q = _mm_srli_epi64(
      _mm_clmulepi64_si128(_mm_srli_epi64(T2, 32), Barrett, 0x00), 32);
  const __m128i Rem = _mm_xor_si128(T2, _mm_clmulepi64_si128(Q, Barrett, 0x10));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(Rem));
}

// Folds the whole 16-byte blocks left at Data into Acc, reduces, and runs the
// last few bytes through the byte loop.
inline uint32_t Finish128(__m128i Acc, const uint8_t* Data, size_t Count) {
  const __m128i Reverse = ReverseBytes128();
  const __m128i K = FoldPair128(fold::FoldBy(128));
  for (; Count >= 16; Count -= 16, Data += 16)
    Acc = _mm_xor_si128(Fold128(Acc, K), Load128(Data, Reverse));
  return UpdateBytewise(Reduce128(Acc), Data, Count);
}

// The first block with the register added to its top 32 bits. Count >= 16.
inline __m128i FirstBlock128(uint32_t Crc, const uint8_t* Data) {
  return _mm_xor_si128(Load128(Data, ReverseBytes128()),
                       _mm_setr_epi32(0, 0, 0, static_cast<int>(Crc)));
}

// Ways 128-bit accumulators folded in step; the body of the PCLMULQDQ kernels,
// built once per instruction set.
inline uint32_t UpdateFolding128(uint32_t Crc, const uint8_t* Data, size_t Count) {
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
    const __m128i KHalf = FoldPair128(fold::MergePairs[Log2(Half)]);
#pragma GCC unroll 4
    for (int I = 0; I < Half; ++I) {
      __m128i& Older = Acc[Ways - 2 * Half + I];
      __m128i& Newer = Acc[Ways - Half + I];
      Newer = _mm_xor_si128(Newer, Fold128(Older, KHalf));
    }
  }
  return Finish128(Acc[Ways - 1], Data, Count);
}

}  // namespace
}  // namespace quenlo_crc

#endif  // QUENLO_CRC_FOLD_X86_H
