// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crc_cpu.h"
#include "crc_fold.h"
#include "quenlo/crc.h"
#include "crc_internal.h"
#include "crc_reference.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define QUENLO_TEST_MMAP 1
#endif

namespace {

using quenlo::Crc32Final;
using quenlo::Crc32Init;
using quenlo::Crc32Residue;
using quenlo::Crc32Table;
using quenlo::Crc32Update;
using quenlo::SwapBytes32;
using quenlo::TCrc32;
using quenlo_crc::TKernel;

static_assert(Crc32Table[0] == 0 && Crc32Table[1] == 0x04C11DB7u &&
              Crc32Table[2] == 0x09823B6Eu && Crc32Table[3] == 0x0D4326D9u &&
              Crc32Table[128] == 0x690CE0EEu && Crc32Table[255] == 0xB1F740B4u);

std::vector<uint8_t> RandomBytes(std::mt19937& Random, size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  for (auto& Byte : Bytes) Byte = static_cast<uint8_t>(Random());
  return Bytes;
}

std::array<uint8_t, 4> TrailerBytes(uint32_t Final) {
  std::array<uint8_t, 4> Bytes;
  std::memcpy(Bytes.data(), &Final, 4);
  if constexpr (std::endian::native == std::endian::big)
    std::reverse(Bytes.begin(), Bytes.end());
  return Bytes;
}

TEST(Crc32, CheckValueRegisterAndTrailer) {
  TCrc32 Crc;
  Crc32Init(Crc);
  Crc32Update(Crc, "123456789", 9);
  EXPECT_EQ(Crc.Value, 0x0376E6E7u);
  EXPECT_EQ(Crc32Final(Crc), 0x181989FCu);
  EXPECT_EQ(TrailerBytes(Crc.Value), (std::array<uint8_t, 4>{0xFC, 0x89, 0x19, 0x18}));
}

TEST(Crc32, EmptyAndOneZeroByte) {
  TCrc32 Crc;
  Crc32Init(Crc);
  Crc32Update(Crc, "", 0);
  EXPECT_EQ(Crc.Value, 0xFFFFFFFFu);
  EXPECT_EQ(Crc32Final(Crc), 0u);

  const uint8_t Zero = 0;
  Crc32Init(Crc);
  Crc32Update(Crc, &Zero, 1);
  EXPECT_EQ(TrailerBytes(Crc32Final(Crc)), (std::array<uint8_t, 4>{0xB1, 0xF7, 0x40, 0x4B}));
}

TEST(Crc32, DataFollowedByItsTrailerLeavesTheResidue) {
  std::mt19937 Random(7);
  for (size_t Count : {0u, 1u, 9u, 100u, 4099u}) {
    std::vector<uint8_t> Data = RandomBytes(Random, Count);
    TCrc32 Crc;
    Crc32Init(Crc);
    Crc32Update(Crc, Data.data(), static_cast<uint32_t>(Data.size()));
    const auto Trailer = TrailerBytes(Crc32Final(Crc));
    Data.insert(Data.end(), Trailer.begin(), Trailer.end());

    Crc32Init(Crc);
    Crc32Update(Crc, Data.data(), static_cast<uint32_t>(Data.size()));
    EXPECT_EQ(Crc.Value, Crc32Residue) << Count;
    EXPECT_EQ(Crc32Final(Crc), 0x8422FB38u) << Count;
  }
}

TEST(Crc32, SwapBytes32) {
  static_assert(SwapBytes32(0x11223344u) == 0x44332211u);
  for (uint32_t Word : {0u, 0x01020304u, 0x80000001u, 0xDEADBEEFu})
    EXPECT_EQ(SwapBytes32(SwapBytes32(Word)), Word);
  EXPECT_EQ(SwapBytes32(0xA5A5A5A5u), 0xA5A5A5A5u);
}

TEST(Crc32, MatchesBitwiseDefinitionOverRandomSplits) {
  std::mt19937 Random(11);
  for (int Round = 0; Round < 200; ++Round) {
    const std::vector<uint8_t> Data = RandomBytes(Random, Random() % 5000);
    TCrc32 Crc;
    Crc32Init(Crc);
    size_t Done = 0;
    while (Done < Data.size()) {
      // Empty blocks on purpose: they must change nothing.
      const size_t Block = std::min<size_t>(Random() % 700, Data.size() - Done);
      Crc32Update(Crc, Data.data() + Done, static_cast<uint32_t>(Block));
      Done += Block;
    }
    ASSERT_EQ(Crc.Value, ReferenceRegister(0xFFFFFFFFu, Data.data(), Data.size()))
        << "length " << Data.size();
  }
}

// x^N mod P by squaring, a route to the folding constants and to long runs
// of zero bytes that shares nothing with the engine.
uint32_t MultiplyModP(uint32_t A, uint32_t B) {
  uint32_t Product = 0;
  for (int Bit = 31; Bit >= 0; --Bit) {
    Product = (Product & 0x80000000u) ? (Product << 1) ^ 0x04C11DB7u : Product << 1;
    if ((B >> Bit) & 1) Product ^= A;
  }
  return Product;
}

uint32_t XPowModP(uint64_t N) {
  uint32_t Result = 1, Square = 2;
  for (; N != 0; N >>= 1) {
    if (N & 1) Result = MultiplyModP(Result, Square);
    Square = MultiplyModP(Square, Square);
  }
  return Result;
}

// The folding kernels' constants, worked out in crc_fold.h one step of x at
// a time, against the squaring above; the Barrett quotient against its
// definition: Mu * P = x^64 + a remainder under x^32.
TEST(CrcFold, ConstantsMatchTheirDefinitions) {
  namespace fold = quenlo_crc::fold;
  for (size_t I = 0; I < std::size(fold::MergePairs); ++I) {
    const uint64_t Distance = uint64_t{128} << I;
    EXPECT_EQ(fold::MergePairs[I].Low, XPowModP(Distance)) << Distance;
    EXPECT_EQ(fold::MergePairs[I].High, XPowModP(Distance + 64)) << Distance;
  }
  uint64_t High = 0, Low = 0;  // carry-less Mu * P, 65 bits
  for (int Bit = 0; Bit <= 32; ++Bit)
    if ((fold::Poly >> Bit) & 1) {
      Low ^= fold::Mu << Bit;
      if (Bit > 0) High ^= fold::Mu >> (64 - Bit);
    }
  EXPECT_EQ(High, 1u);
  EXPECT_EQ(Low >> 32, 0u);
}

#ifdef QUENLO_TEST_MMAP
TEST(Crc32, LargestCountInOneCall) {
  // Untouched anonymous pages all read as the shared zero page, so this
  // needs address space, not memory.
  const size_t Count = 0xFFFFFFFFu;
  void* Map = mmap(nullptr, Count, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Map == MAP_FAILED) GTEST_SKIP() << "no room for a 4 GiB mapping";
  TCrc32 Crc;
  Crc32Init(Crc);
  Crc32Update(Crc, Map, static_cast<uint32_t>(Count));
  munmap(Map, Count);
  // Zero bytes only shift the starting register: 0xFFFFFFFF * x^(8n).
  EXPECT_EQ(Crc.Value, MultiplyModP(0xFFFFFFFFu, XPowModP(8 * uint64_t{Count})));
}
#endif

// The choice for other CPUs than this one: without a feature a folding
// kernel needs, the portable one.
TEST(Crc32Dispatch, PicksByTheFeaturesItIsGiven) {
  using quenlo_crc::BestKernelFor;
  using quenlo_crc::KernelBuilt;
  EXPECT_EQ(BestKernelFor({}), TKernel::Slicing16);

  quenlo_crc::TCpuFeatures Pmull;
  Pmull.Pmull = true;
  EXPECT_EQ(BestKernelFor(Pmull),
            KernelBuilt(TKernel::Pmull) ? TKernel::Pmull : TKernel::Slicing16);

  quenlo_crc::TCpuFeatures Pclmul;
  Pclmul.Sse41 = Pclmul.Pclmul = true;
  EXPECT_EQ(BestKernelFor(Pclmul),
            KernelBuilt(TKernel::Pclmul) ? TKernel::Pclmul : TKernel::Slicing16);
}

// Where the build says which kernel this CPU must get (an emulated CPU with
// known features), that one: a feature check that always failed would
// otherwise pass as a CPU without the feature.
TEST(Crc32Dispatch, ExpectedKernelOnThisCpu) {
  const char* Expected = std::getenv("QUENLO_TEST_EXPECT_KERNEL");
  if (Expected == nullptr) GTEST_SKIP() << "QUENLO_TEST_EXPECT_KERNEL not set";
  quenlo_crc::ResetKernel();
  EXPECT_STREQ(quenlo_crc::KernelName(quenlo_crc::ActiveKernel()), Expected);
}

TEST(Crc32Dispatch, UsesTheFastestSupportedKernel) {
  quenlo_crc::ResetKernel();
  const TKernel Active = quenlo_crc::ActiveKernel();
  EXPECT_TRUE(quenlo_crc::KernelSupported(Active));
  for (int I = static_cast<int>(Active) + 1; I < quenlo_crc::KernelCount; ++I)
    EXPECT_FALSE(quenlo_crc::KernelSupported(static_cast<TKernel>(I)))
        << quenlo_crc::KernelName(static_cast<TKernel>(I));
}

// --- Every kernel against the byte loop --------------------------------

// The instructions of the folding kernels that this CPU, or the one an
// emulator presents, lacks: what a skipped kernel test names.
std::string MissingCpuFeatures() {
  const quenlo_crc::TCpuFeatures Cpu = quenlo_crc::DetectCpu();
  const std::pair<bool, const char*> Features[] = {
#if defined(__aarch64__)
      {Cpu.Pmull, "PMULL"},
#else
      {Cpu.Sse41, "SSE4.1"}, {Cpu.Pclmul, "PCLMULQDQ"}, {Cpu.Avx2, "AVX2"},
      {Cpu.Vpclmul, "VPCLMULQDQ"}, {Cpu.Avx512, "AVX-512F/BW/VL"},
#endif
  };
  std::string Missing;
  for (const auto& [Has, Name] : Features)
    if (!Has) Missing += std::string(Missing.empty() ? "" : ", ") + Name;
  return Missing;
}

template <TKernel K>
struct TKernelTraits {
  static constexpr TKernel Kernel = K;
};

template <typename TTraits>
class CrcKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    Update = quenlo_crc::KernelFunction(TTraits::Kernel);
    if (Update == nullptr) {
      if (!quenlo_crc::KernelBuilt(TTraits::Kernel))
        GTEST_SKIP() << quenlo_crc::KernelName(TTraits::Kernel) << " is not in this build";
      const std::string Missing = MissingCpuFeatures();
      GTEST_SKIP() << quenlo_crc::KernelName(TTraits::Kernel)
                   << " needs instructions this CPU (or the emulator's) lacks; missing here: "
                   << Missing;
    }
  }

  quenlo_crc::TUpdateFunction Update = nullptr;
  std::mt19937 Random{2024};
};

using TKernels =
    ::testing::Types<TKernelTraits<TKernel::Bytewise>, TKernelTraits<TKernel::Slicing16>,
                     TKernelTraits<TKernel::Pclmul>, TKernelTraits<TKernel::PclmulAvx2>,
                     TKernelTraits<TKernel::VpclmulAvx2>, TKernelTraits<TKernel::VpclmulAvx512>,
                     TKernelTraits<TKernel::Pmull>>;

struct TKernelNames {
  template <typename TTraits>
  static std::string GetName(int) {
    return quenlo_crc::KernelName(TTraits::Kernel);
  }
};

TYPED_TEST_SUITE(CrcKernel, TKernels, TKernelNames);

TYPED_TEST(CrcKernel, EveryLengthAndAlignment) {
  const std::vector<uint8_t> Source = RandomBytes(this->Random, 2048 + 64);
  for (size_t Count = 0; Count <= 2048; ++Count) {
    const size_t Offset = this->Random() % 64;
    const uint32_t Start = static_cast<uint32_t>(this->Random());
    const uint8_t* Data = Source.data() + Offset;
    ASSERT_EQ(this->Update(Start, Data, Count),
              quenlo_crc::UpdateBytewise(Start, Data, Count))
        << "length " << Count << ", offset " << Offset;
  }
}

TYPED_TEST(CrcKernel, SplitsDoNotMatter) {
  for (int Round = 0; Round < 60; ++Round) {
    // Up to a few of every kernel's strides and batches, unaligned.
    const size_t Count = this->Random() % 70000;
    const std::vector<uint8_t> Data = RandomBytes(this->Random, Count);
    const uint32_t Whole = quenlo_crc::UpdateBytewise(0xFFFFFFFFu, Data.data(), Count);
    uint32_t Crc = 0xFFFFFFFFu;
    size_t Done = 0;
    while (Done < Count) {
      const size_t Limit = (Round % 2) ? 200 : 20000;
      const size_t Block = std::min<size_t>(this->Random() % Limit, Count - Done);
      Crc = this->Update(Crc, Data.data() + Done, Block);
      Done += Block;
    }
    ASSERT_EQ(Crc, Whole) << "length " << Count << ", round " << Round;
  }
}

TYPED_TEST(CrcKernel, ThroughCrc32UpdateWhenForced) {
  ASSERT_TRUE(quenlo_crc::ForceKernel(TypeParam::Kernel));
  EXPECT_EQ(quenlo_crc::ActiveKernel(), TypeParam::Kernel);
  const std::vector<uint8_t> Data = RandomBytes(this->Random, 100000);
  TCrc32 Crc;
  Crc32Init(Crc);
  Crc32Update(Crc, Data.data(), 32768);
  Crc32Update(Crc, Data.data() + 32768, static_cast<uint32_t>(Data.size() - 32768));
  quenlo_crc::ResetKernel();
  EXPECT_EQ(Crc.Value, ReferenceRegister(0xFFFFFFFFu, Data.data(), Data.size()));
}

#ifdef QUENLO_TEST_MMAP
// Data that ends at a page followed by an inaccessible page, or starts right
// after one: any read outside the buffer crashes the test.
TYPED_TEST(CrcKernel, NeverReadsOutsideTheBuffer) {
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t DataPages = (4096 + Page - 1) / Page + 1;
  const size_t MapSize = (DataPages + 2) * Page;
  void* Map = mmap(nullptr, MapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Map, MAP_FAILED);
  uint8_t* Begin = static_cast<uint8_t*>(Map) + Page;
  uint8_t* End = Begin + DataPages * Page;
  for (uint8_t* P = Begin; P < End; ++P) *P = static_cast<uint8_t>(this->Random());
  ASSERT_EQ(mprotect(Map, Page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(End, Page, PROT_NONE), 0);

  for (size_t Count = 0; Count <= 4096; Count += (Count < 2048 ? 1 : 61)) {
    for (const uint8_t* Data : {static_cast<const uint8_t*>(End - Count),
                                static_cast<const uint8_t*>(Begin)}) {
      ASSERT_EQ(this->Update(0x12345678u, Data, Count),
                quenlo_crc::UpdateBytewise(0x12345678u, Data, Count))
          << "length " << Count;
    }
  }
  munmap(Map, MapSize);
}
#endif

}  // namespace
