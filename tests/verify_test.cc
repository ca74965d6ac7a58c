// SPDX-License-Identifier: MIT
// <quenlo/verify.h> against the library, built once for each table size
// (QUENLO_VERIFY_TABLE comes from the build): every length up to 4 KiB,
// every split of 4 KiB into two calls, and sealed images whole, damaged and
// short.
#include <gtest/gtest.h>

#include <random>
#include <vector>

// In this order, <quenlo/crc32.h> defines the constants a second time,
// which must be word for word the same.
#include "quenlo/verify.h"
// (kept apart so that include sorting leaves the order)
#include "quenlo/crc32.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t Count, unsigned Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Bytes(Count);
  for (auto& Byte : Bytes) Byte = static_cast<uint8_t>(Random());
  return Bytes;
}

std::vector<uint8_t> Sealed(std::vector<uint8_t> Bytes) {
  const uint32_t Crc = quenlo_crc32(0, Bytes.data(), Bytes.size());
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Bytes.push_back(static_cast<uint8_t>(Crc >> Shift));
  return Bytes;
}

TEST(Verify, CheckValueAndConstants) {
  EXPECT_EQ(quenlo_verify_crc32(0, "123456789", 9), QUENLO_CRC32_CHECK);
  EXPECT_EQ(quenlo_verify_crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(quenlo_verify_crc32(0x12345678u, nullptr, 0), 0x12345678u);
  EXPECT_EQ(~QUENLO_VERIFY_RESIDUE_REGISTER, QUENLO_CRC32_RESIDUE);
}

TEST(Verify, EveryLengthUpTo4KiBMatchesTheLibrary) {
  const auto Data = RandomBytes(4096, 1);
  for (size_t Count = 0; Count <= Data.size(); ++Count) {
    // Copied so that the last byte read is the last of its allocation.
    const std::vector<uint8_t> Piece(Data.end() - static_cast<std::ptrdiff_t>(Count), Data.end());
    ASSERT_EQ(quenlo_verify_crc32(0, Piece.data(), Count), quenlo_crc32(0, Piece.data(), Count))
        << "length " << Count;
  }
}

TEST(Verify, EverySplitChainsLikeTheLibrary) {
  const auto Data = RandomBytes(4096, 2);
  const uint32_t Start = quenlo_crc32(0, "seed", 4);
  const uint32_t Whole = quenlo_crc32(Start, Data.data(), Data.size());
  for (size_t Split = 0; Split <= Data.size(); ++Split) {
    const uint32_t First = quenlo_verify_crc32(Start, Data.data(), Split);
    ASSERT_EQ(First, quenlo_crc32(Start, Data.data(), Split)) << "split " << Split;
    ASSERT_EQ(quenlo_verify_crc32(First, Data.data() + Split, Data.size() - Split), Whole)
        << "split " << Split;
  }
}

TEST(Verify, SealedImagesAreIntactAndEveryDamageIsSeen) {
  for (size_t Count : {0u, 1u, 3u, 4u, 5u, 63u, 1000u}) {
    auto Image = Sealed(RandomBytes(Count, 3));
    EXPECT_EQ(quenlo_verify_sealed(Image.data(), Image.size()), 1) << "length " << Count;
    // A short read of flash, and the trailer alone.
    EXPECT_EQ(quenlo_verify_sealed(Image.data(), Image.size() - 1), 0) << "length " << Count;
    EXPECT_EQ(quenlo_verify_sealed(Image.data() + Count, 4), Count == 0 ? 1 : 0);
    for (size_t Bit = 0; Bit < Image.size() * 8; Bit += Count < 64 ? 1 : 61) {
      Image[Bit / 8] ^= static_cast<uint8_t>(1u << (Bit % 8));
      ASSERT_EQ(quenlo_verify_sealed(Image.data(), Image.size()), 0)
          << "length " << Count << ", bit " << Bit << " flipped";
      Image[Bit / 8] ^= static_cast<uint8_t>(1u << (Bit % 8));
    }
  }
}

TEST(Verify, FewerThanFourBytesAreNeverSealed) {
  // The empty file sealed is four zero bytes; fewer than four never count,
  // whatever their CRC.
  const uint8_t Zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(quenlo_verify_sealed(Zeros, 4), 1);
  for (size_t Count = 0; Count < 4; ++Count)
    EXPECT_EQ(quenlo_verify_sealed(Zeros, Count), 0) << "length " << Count;
}

TEST(Verify, ALittleEndianTrailerIsNotASeal) {
  auto Image = RandomBytes(100, 4);
  const uint32_t Crc = quenlo_crc32(0, Image.data(), Image.size());
  for (int Shift = 0; Shift <= 24; Shift += 8) Image.push_back(static_cast<uint8_t>(Crc >> Shift));
  EXPECT_EQ(quenlo_verify_sealed(Image.data(), Image.size()), 0);
}

}  // namespace
