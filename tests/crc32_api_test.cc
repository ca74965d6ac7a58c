// SPDX-License-Identifier: MIT
// The C interface: the value itself, chaining, combining, the macros, and
// lengths past 4 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crc_internal.h"
#include "crc_reference.h"
#include "quenlo/crc.h"
#include "quenlo/crc32.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
// Guards the last test, which needs mmap to get a range longer than 4 GiB without filling it.
#define QUENLO_TEST_MMAP 1
#endif

namespace {

// The generator is taken by reference, so successive calls go on in one sequence and give
// different data, the same on each run because the tests use fixed seeds.
std::vector<uint8_t> RandomBytes(std::mt19937& Random, size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  for (auto& Byte : Bytes) Byte = static_cast<uint8_t>(Random());
  return Bytes;
}

// The register starts as all ones and is inverted at the end. With no bytes the two cancel out and
// the result is 0, the same value quenlo_crc32 starts from.
uint32_t Reference(const uint8_t* Data, size_t Count) {
  return ~ReferenceRegister(0xFFFFFFFFu, Data, Count);
}

TEST(Crc32Api, CheckValueEmptyInputAndVersion) {
  EXPECT_EQ(quenlo_crc32(0, "123456789", 9), 0xFC891918u);
  EXPECT_EQ(QUENLO_CRC32_CHECK, 0xFC891918u);
  EXPECT_EQ(quenlo_crc32(0, nullptr, 0), 0u);
  // An empty block hands back the CRC passed in, even with a null pointer, so it can stand
  // anywhere in a chain.
  EXPECT_EQ(quenlo_crc32(0x12345678u, nullptr, 0), 0x12345678u);
  EXPECT_EQ(quenlo_crc32(0, "", 0), 0u);

  EXPECT_STREQ(quenlo_version(), QUENLO_VERSION_STRING);
  EXPECT_STREQ(QUENLO_VERSION_STRING, QUENLO_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(QUENLO_VERSION_MAJOR) + "." +
                std::to_string(QUENLO_VERSION_MINOR) + "." +
                std::to_string(QUENLO_VERSION_PATCH),
            QUENLO_VERSION_STRING);
}

// On every kernel this CPU runs: the definition, the C++ unit's trailer
// word byte-swapped, and the same value for any split into calls.
TEST(Crc32Api, MatchesTheDefinitionAndTheUnitOverAnySplit) {
  std::mt19937 Random(10);
  for (int I = 0; I < quenlo_crc::KernelCount; ++I) {
    const auto Kernel = static_cast<quenlo_crc::TKernel>(I);
    // ForceKernel returns false for a kernel that cannot run here, and that kernel is passed over.
    if (!quenlo_crc::ForceKernel(Kernel)) continue;
    for (size_t Count : {1u, 3u, 16u, 63u, 64u, 65u, 255u, 256u, 1000u, 4099u}) {
      const auto Data = RandomBytes(Random, Count);
      const uint32_t Expected = Reference(Data.data(), Count);
      EXPECT_EQ(quenlo_crc32(0, Data.data(), Count), Expected)
          << quenlo_crc::KernelName(Kernel) << " length " << Count;

      quenlo::TCrc32 Unit;
      quenlo::Crc32Init(Unit);
      quenlo::Crc32Update(Unit, Data.data(), static_cast<uint32_t>(Count));
      EXPECT_EQ(quenlo::SwapBytes32(quenlo::Crc32Final(Unit)), Expected);

      // The step scales with the length: 1000 bytes give 1 + 142 = 143 and splits at 0, 143 and so
      // on to 858, while 3 bytes are split at 0, 1, 2 and 3. Split 0 makes the first call an empty
      // one.
      for (size_t Split = 0; Split <= Count; Split += 1 + Count / 7) {
        const uint32_t First = quenlo_crc32(0, Data.data(), Split);
        EXPECT_EQ(quenlo_crc32(First, Data.data() + Split, Count - Split), Expected)
            << quenlo_crc::KernelName(Kernel) << " split " << Split << " of " << Count;
      }
    }
  }
  // Undoes the forced choice for the tests that follow. The checks above are EXPECTs, which do not
  // return, so this is reached after a mismatch too.
  quenlo_crc::ResetKernel();
}

TEST(Crc32Api, DataFollowedByItsBigEndianCrcGivesTheResidue) {
  std::mt19937 Random(11);
  for (size_t Count : {0u, 1u, 9u, 100u, 32768u}) {
    auto Data = RandomBytes(Random, Count);
    const uint32_t Crc = quenlo_crc32(0, Data.data(), Count);
    // The highest byte goes first; in the other order the result would depend on the data instead
    // of being one constant.
    for (int Shift = 24; Shift >= 0; Shift -= 8)
      Data.push_back(static_cast<uint8_t>(Crc >> Shift));
    EXPECT_EQ(quenlo_crc32(0, Data.data(), Data.size()), QUENLO_CRC32_RESIDUE) << Count;
    EXPECT_EQ(~QUENLO_CRC32_RESIDUE, quenlo::Crc32Residue);
  }
}

TEST(Crc32Api, CombineEqualsTheCrcOfTheConcatenation) {
  struct TCase {
    size_t First, Second;
  };
  // Combining is not symmetric, so 9 + 4 and 4 + 9 are both here, as are empty parts on either
  // side.
  const TCase Cases[] = {{0, 0},  {0, 5},     {5, 0},        {1, 1},      {9, 4},
                         {4, 9},  {16, 17},   {1000, 1},     {1, 1000},   {3, 65536 + 7},
                         {777, 40000}};
  std::mt19937 Random(12);
  for (const TCase& Case : Cases) {
    const auto Data = RandomBytes(Random, Case.First + Case.Second);
    const uint32_t A = quenlo_crc32(0, Data.data(), Case.First);
    const uint32_t B = quenlo_crc32(0, Data.data() + Case.First, Case.Second);
    // Only the second length is passed: A has to be moved on past that many bytes before B is
    // merged, and the first length plays no part.
    EXPECT_EQ(quenlo_crc32_combine(A, B, Case.Second), Reference(Data.data(), Data.size()))
        << Case.First << " + " << Case.Second;
  }
}

// Long runs of zero bytes, fed through the kernels, against the
// multiplication by x^(8n) that combine does in a few steps.
TEST(Crc32Api, CombineAcrossLongZeroRuns) {
  const std::vector<uint8_t> Zeros(1 << 20);
  // The second count is no multiple of the 1 MiB buffer: five full blocks, then one of 4093 bytes.
  for (uint64_t Count : {uint64_t{1} << 20, (uint64_t{5} << 20) + 4093}) {
    uint32_t Crc = quenlo_crc32(0, "quenlo", 6);
    const uint32_t Head = Crc;
    uint32_t ZeroCrc = 0;
    for (uint64_t Left = Count; Left != 0;) {
      const size_t Block = static_cast<size_t>(std::min<uint64_t>(Left, Zeros.size()));
      Crc = quenlo_crc32(Crc, Zeros.data(), Block);
      ZeroCrc = quenlo_crc32(ZeroCrc, Zeros.data(), Block);
      Left -= Block;
    }
    EXPECT_EQ(quenlo_crc32_combine(Head, ZeroCrc, Count), Crc) << Count;
  }
}

#ifdef QUENLO_TEST_MMAP
TEST(Crc32Api, LengthsPast4GiB) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "32-bit size_t";
  // Untouched anonymous pages read as the shared zero page: address space,
  // not memory. Random bytes at both ends, zeros between.
  const size_t Page = 4096;
  // This is 2^32 + 12411, so a length cut to 32 bits would cover just 12411 bytes and give a
  // different CRC.
  const size_t Count = (size_t{1} << 32) + 3 * Page + 123;
  void* Map = mmap(nullptr, Count, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Map == MAP_FAILED) GTEST_SKIP() << "no room for the mapping";
  auto* Data = static_cast<uint8_t*>(Map);
  std::mt19937 Random(13);
  const auto Head = RandomBytes(Random, Page);
  const auto Tail = RandomBytes(Random, Page + 123);
  std::memcpy(Data, Head.data(), Head.size());
  // The tail is 4219 bytes and starts at 2^32 + 8192, wholly beyond what a 32-bit offset can
  // reach.
  std::memcpy(Data + Count - Tail.size(), Tail.data(), Tail.size());

  const uint32_t Whole = quenlo_crc32(0, Data, Count);
  uint32_t Chained = 0;
  // Four blocks of 1 GiB and one of 12411 bytes: no single length passes 32 bits, which makes
  // Chained the yardstick for the other two values.
  for (size_t Done = 0; Done < Count;) {
    const size_t Block = std::min<size_t>(Count - Done, size_t{1} << 30);
    Chained = quenlo_crc32(Chained, Data + Done, Block);
    Done += Block;
  }
  // The second part is 2^32 + 8315 bytes, so the length given to combine needs more than 32 bits
  // as well.
  const uint32_t Combined = quenlo_crc32_combine(
      quenlo_crc32(0, Data, Page), quenlo_crc32(0, Data + Page, Count - Page), Count - Page);
  // The three values are computed by now; Data must not be read after this.
  munmap(Map, Count);
  EXPECT_EQ(Whole, Chained);
  EXPECT_EQ(Combined, Chained);
}
#endif

}  // namespace
