// SPDX-License-Identifier: MIT
// Constants for carry-less multiply folding, worked out at compile time from
// the polynomial so that a reader can check them rather than trust a table.
//
// Polynomials over GF(2), bit i = coefficient of x^i; P = x^32 + 0x04C11DB7.
// The register after a message M of n bits, starting from register C, is
//   (C * x^n + M * x^32) mod P,
// so C can be added to the top 32 bits of M and the rest is M * x^32 mod P.
//
// Folding: a 128-bit block A = H * x^64 + L that sits D bits before a later
// block B of the same width contributes A * x^D there, and
//   A * x^D = H * x^(D+64) + L * x^D == H * k(D+64) + L * k(D)  (mod P)
// with k(N) = x^N mod P. Each product is 64 x 32 bits, under 96 bits, so it
// fits B's width and can be XORed into B: 2 multiplies per 128 bits folded.
//
// Reduction of the last 128-bit block R to the register R * x^32 mod P:
//   R * x^32 = H * x^96 + L * x^32 == H * k(96) + L * x^32 = T1  (96 bits)
//   T1 = H1 * x^64 + L1 == H1 * k(64) + L1 = T2                     (64 bits)
// and T2 mod P by Barrett: with mu = floor(x^64 / P) (33 bits) and T2 split
// as A * x^32 + B, the quotient is q = floor(A * mu / x^32), exact for
// polynomials of degree below 64, and the register is (B + q * P) mod x^32.
#ifndef QUENLO_CRC_FOLD_H
#define QUENLO_CRC_FOLD_H

#include <cstdint>

namespace quenlo_crc::fold {

inline constexpr uint64_t Poly = 0x104C11DB7u;  // P with its x^32 term

// k(N) = x^N mod P, one multiply-by-x step at a time. consteval: a kernel
// must never run this loop.
consteval uint32_t XPowModP(uint32_t N) {
  uint32_t R = 1;
  for (uint32_t I = 0; I < N; ++I)
    R = (R & 0x80000000u) ? (R << 1) ^ static_cast<uint32_t>(Poly) : R << 1;
  return R;
}

// floor(x^64 / P) by long division, one quotient bit per step.
consteval uint64_t BarrettMu() {
  uint64_t Window = uint64_t{1} << 32;  // x^64, seen from its top 33 bits
  uint64_t Quotient = 0;
  for (int Step = 0; Step <= 32; ++Step) {
    Quotient <<= 1;
    if (Window >> 32) {
      Quotient |= 1;
      Window ^= Poly;
    }
    Window <<= 1;
  }
  return Quotient;
}

inline constexpr uint64_t Mu = BarrettMu();

// The pair of multipliers that moves a 128-bit block D bits forward: the low
// one for its low 64 bits, the high one for its high 64 bits.
struct TFoldPair {
  uint32_t Low;
  uint32_t High;
};

consteval TFoldPair FoldBy(uint32_t D) {
  return {XPowModP(D), XPowModP(D + 64)};
}

// FoldBy(128 << I): what merging accumulators 1, 2, 4... blocks apart needs.
inline constexpr TFoldPair MergePairs[] = {
    FoldBy(128), FoldBy(256), FoldBy(512), FoldBy(1024), FoldBy(2048)};

}  // namespace quenlo_crc::fold

#endif  // QUENLO_CRC_FOLD_H
