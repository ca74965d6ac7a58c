// SPDX-License-Identifier: MIT
// The folding kernels built against SIMDe's portable intrinsics, so their
// logic is checked on CPUs that lack the instructions, and with the
// accumulator count of the other word size (the 32-bit build's four). The
// real builds are checked by crc_test wherever the CPU has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <vector>

#include "crc_internal.h"

namespace {

struct TEmulatedKernel {
  const char* Name;
  quenlo_crc::TUpdateFunction Update;
};

// Test names show the kernel, not the bytes of its function pointer.
void PrintTo(const TEmulatedKernel& Kernel, std::ostream* Out) { *Out << Kernel.Name; }

class CrcEmulated : public ::testing::TestWithParam<TEmulatedKernel> {
 protected:
  std::vector<uint8_t> RandomBytes(size_t Count) {
    std::vector<uint8_t> Bytes(Count);
    for (auto& Byte : Bytes) Byte = static_cast<uint8_t>(Random());
    return Bytes;
  }
  std::mt19937 Random{99};
};

TEST_P(CrcEmulated, EveryLengthAndAlignment) {
  const std::vector<uint8_t> Source = RandomBytes(2048 + 64);
  for (size_t Count = 0; Count <= 2048; ++Count) {
    const uint8_t* Data = Source.data() + Random() % 64;
    const uint32_t Start = static_cast<uint32_t>(Random());
    ASSERT_EQ(GetParam().Update(Start, Data, Count),
              quenlo_crc::UpdateBytewise(Start, Data, Count))
        << "length " << Count;
  }
}

TEST_P(CrcEmulated, SplitsDoNotMatter) {
  for (int Round = 0; Round < 20; ++Round) {
    const std::vector<uint8_t> Data = RandomBytes(Random() % 70000);
    uint32_t Crc = 0xFFFFFFFFu;
    for (size_t Done = 0; Done < Data.size();) {
      const size_t Block = std::min<size_t>(Random() % 9000, Data.size() - Done);
      Crc = GetParam().Update(Crc, Data.data() + Done, Block);
      Done += Block;
    }
    ASSERT_EQ(Crc, quenlo_crc::UpdateBytewise(0xFFFFFFFFu, Data.data(), Data.size()))
        << "length " << Data.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, CrcEmulated,
    ::testing::Values(TEmulatedKernel{"Pclmul", quenlo_crc::UpdatePclmul},
                      TEmulatedKernel{"VpclmulAvx2", quenlo_crc::UpdateVpclmulAvx2},
                      TEmulatedKernel{"VpclmulAvx512", quenlo_crc::UpdateVpclmulAvx512}),
    [](const ::testing::TestParamInfo<TEmulatedKernel>& Info) { return Info.param.Name; });

}  // namespace
