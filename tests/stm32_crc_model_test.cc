// SPDX-License-Identifier: MIT
// The STM32 CRC unit as its reference manuals describe it, in software, fed
// the way docs/firmware.md says: sealed images of every length from 4 to 64
// and a few large ones end with the register 0xC704DD7B. No real unit was
// at hand; these models are what the document's procedures are checked on.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quenlo/crc32.h"
#include "quenlo/verify.h"

namespace {

// Polynomial 0x04C11DB7, reset value 0xFFFFFFFF, no reflection, no final
// XOR: each write goes into the register most significant bit first.
class TCrcUnit {
 public:
  // CRC_DR written with a 32-bit word (the only width older units take).
  void WriteWord(uint32_t Word) { Shift(Word, 32); }
  // CRC_DR written with a byte, as newer units take with their defaults.
  void WriteByte(uint8_t Byte) { Shift(static_cast<uint32_t>(Byte) << 24, 8); }
  uint32_t Read() const { return Register; }

 private:
  void Shift(uint32_t Value, int Bits) {
    Register ^= Value;
    for (int Bit = 0; Bit < Bits; ++Bit)
      Register = (Register & 0x80000000u) ? (Register << 1) ^ 0x04C11DB7u : Register << 1;
  }
  uint32_t Register = 0xFFFFFFFFu;
};

// What a little-endian Cortex-M loads from flash with *(uint32_t *)p.
uint32_t LoadLittleEndian(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
         static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24;
}

uint32_t Rev(uint32_t Word) {
  return (Word >> 24) | ((Word >> 8) & 0xFF00u) | ((Word << 8) & 0xFF0000u) | (Word << 24);
}

// Older unit: whole words, each byte-swapped (__REV), then the last 1 to 3
// bytes in software from the unit's register. Returns the register.
uint32_t OlderUnit(const std::vector<uint8_t>& Image, bool Swap) {
  TCrcUnit Unit;
  const size_t Words = Image.size() / 4;
  for (size_t I = 0; I < Words; ++I) {
    const uint32_t Word = LoadLittleEndian(&Image[4 * I]);
    Unit.WriteWord(Swap ? Rev(Word) : Word);
  }
  const uint32_t Crc = quenlo_verify_crc32(~Unit.Read(), Image.data() + 4 * Words,
                                           Image.size() - 4 * Words);
  return ~Crc;
}

// Newer unit with its defaults: one byte write per byte.
uint32_t NewerUnit(const std::vector<uint8_t>& Image) {
  TCrcUnit Unit;
  for (uint8_t Byte : Image) Unit.WriteByte(Byte);
  return Unit.Read();
}

std::vector<std::vector<uint8_t>> SealedImages() {
  std::mt19937 Random(26);
  std::vector<size_t> Lengths;
  for (size_t Length = 4; Length <= 64; ++Length) Lengths.push_back(Length);
  for (size_t Length : {1021u, 4096u, 65537u, 262146u}) Lengths.push_back(Length);
  std::vector<std::vector<uint8_t>> Images;
  for (size_t Length : Lengths) {
    std::vector<uint8_t> Image(Length - 4);
    for (auto& Byte : Image) Byte = static_cast<uint8_t>(Random());
    const uint32_t Crc = quenlo_crc32(0, Image.data(), Image.size());
    for (int Shift = 24; Shift >= 0; Shift -= 8) Image.push_back(static_cast<uint8_t>(Crc >> Shift));
    Images.push_back(std::move(Image));
  }
  return Images;
}

TEST(Stm32CrcModel, OlderUnitWithSwappedWordsAndASoftwareTailGivesTheResidue) {
  for (const auto& Image : SealedImages())
    EXPECT_EQ(OlderUnit(Image, true), QUENLO_VERIFY_RESIDUE_REGISTER) << "length " << Image.size();
}

TEST(Stm32CrcModel, NewerUnitWithByteWritesGivesTheResidue) {
  for (const auto& Image : SealedImages())
    EXPECT_EQ(NewerUnit(Image), QUENLO_VERIFY_RESIDUE_REGISTER) << "length " << Image.size();
}

TEST(Stm32CrcModel, PlainWordWritesDoNotGiveTheResidue) {
  for (const auto& Image : SealedImages()) {
    // The empty file sealed is four zero bytes, the same in any order.
    if (Image.size() == 4) continue;
    EXPECT_NE(OlderUnit(Image, false), QUENLO_VERIFY_RESIDUE_REGISTER) << "length " << Image.size();
  }
}

// The models themselves, on the values the reference manuals' users quote:
// CRC-32/MPEG-2 of "123456789" is 0x0376E6E7.
TEST(Stm32CrcModel, ModelsGiveCrc32Mpeg2) {
  const std::vector<uint8_t> Check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(NewerUnit(Check), 0x0376E6E7u);
  EXPECT_EQ(OlderUnit(Check, true), 0x0376E6E7u);
}

}  // namespace
