// SPDX-License-Identifier: MIT
// libFuzzer target: every kernel this CPU runs, fed the input in blocks
// whose sizes the input picks, must equal the byte loop over the whole.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quenlo/crc.h"
#include "crc_internal.h"

namespace {

// Block sizes from a small generator seeded by the input, so that both long
// and short splits come up without spending input bytes on each one.
class TBlockSizes {
 public:
  explicit TBlockSizes(uint32_t Seed) : State(Seed | 1u) {}
  size_t Next(size_t Left) {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    // Mostly short blocks, sometimes up to a few strides of the widest kernel.
    const uint32_t Limit = (State & 0x300u) == 0 ? 8192u : 300u;
    const size_t Size = State % Limit;
    return Size < Left ? Size : Left;
  }

 private:
  uint32_t State;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Input, size_t Size) {
  if (Size < 8) return 0;
  uint32_t Start, Seed;
  std::memcpy(&Start, Input, 4);
  std::memcpy(&Seed, Input + 4, 4);
  // The rest ends where libFuzzer's allocation ends, so AddressSanitizer
  // catches a kernel reading past it.
  const uint8_t* Data = Input + 8;
  const size_t Count = Size - 8;
  const uint32_t Expected = quenlo_crc::UpdateBytewise(Start, Data, Count);

  for (int I = 0; I < quenlo_crc::KernelCount; ++I) {
    const quenlo_crc::TUpdateFunction Update =
        quenlo_crc::KernelFunction(static_cast<quenlo_crc::TKernel>(I));
    if (Update == nullptr) continue;
    if (Update(Start, Data, Count) != Expected) __builtin_trap();
    TBlockSizes Sizes(Seed);
    uint32_t Crc = Start;
    for (size_t Done = 0; Done < Count;) {
      const size_t Block = Sizes.Next(Count - Done);
      Crc = Update(Crc, Data + Done, Block);
      Done += Block;
    }
    if (Crc != Expected) __builtin_trap();
  }
  return 0;
}
