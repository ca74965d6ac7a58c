// SPDX-License-Identifier: MIT
// CRC-32/BZIP2 straight from its definition, one bit at a time: slow and
// independent of the engine's tables and kernels.
#ifndef QUENLO_TESTS_CRC_REFERENCE_H
#define QUENLO_TESTS_CRC_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>

inline uint32_t ReferenceRegister(uint32_t Register, const uint8_t* Data, size_t Count) {
  for (size_t I = 0; I < Count; ++I) {
    Register ^= static_cast<uint32_t>(Data[I]) << 24;
    for (int Bit = 0; Bit < 8; ++Bit)
      Register = (Register & 0x80000000u) ? (Register << 1) ^ 0x04C11DB7u : Register << 1;
  }
  return Register;
}

// The four trailer bytes for Bytes: the inverted register, most significant first.
inline std::string ReferenceTrailer(const std::string& Bytes) {
  const uint32_t Crc = ~ReferenceRegister(
      0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  return {static_cast<char>(Crc >> 24), static_cast<char>(Crc >> 16),
          static_cast<char>(Crc >> 8), static_cast<char>(Crc)};
}

#endif  // QUENLO_TESTS_CRC_REFERENCE_H
