// SPDX-License-Identifier: MIT
// Throughput of Crc32Update and of each kernel on the sizes sealing uses:
// the 32 KiB read chunk, and 1 MiB for long runs out of L2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "quenlo/crc.h"
#include "crc_internal.h"

#ifdef QUENLO_BENCH_ISAL
#include <isa-l/crc.h>
#endif

namespace {

using quenlo::Crc32Init;
using quenlo::Crc32Update;
using quenlo::TCrc32;
using quenlo_crc::TKernel;

// The fixture: a buffer of State.range(0) random bytes, 64-byte aligned like
// the program's read buffer.
class TCrcBuffer {
 public:
  explicit TCrcBuffer(const benchmark::State& State)
      : Size(static_cast<uint32_t>(State.range(0))), Storage(Size + 64) {
    std::mt19937 Random(1234);
    for (auto& Byte : Storage) Byte = static_cast<uint8_t>(Random());
    const auto Address = reinterpret_cast<uintptr_t>(Storage.data());
    Data = Storage.data() + ((64 - Address % 64) % 64);
  }

  static void Finish(benchmark::State& State) {
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                            State.range(0));
  }

  uint32_t Size;
  std::vector<uint8_t> Storage;
  uint8_t* Data;
};

void BM_Crc32Update(benchmark::State& State) {
  TCrcBuffer Buffer(State);
  TCrc32 Crc;
  Crc32Init(Crc);
  for (auto _ : State) {
    Crc32Update(Crc, Buffer.Data, Buffer.Size);
    benchmark::DoNotOptimize(Crc.Value);
  }
  State.SetLabel(quenlo_crc::KernelName(quenlo_crc::ActiveKernel()));
  TCrcBuffer::Finish(State);
}

void BM_Kernel(benchmark::State& State, TKernel Kernel) {
  const quenlo_crc::TUpdateFunction Update = quenlo_crc::KernelFunction(Kernel);
  if (Update == nullptr) {
    State.SkipWithError("kernel not built or not supported by this CPU");
    return;
  }
  TCrcBuffer Buffer(State);
  uint32_t Crc = 0xFFFFFFFFu;
  for (auto _ : State) {
    Crc = Update(Crc, Buffer.Data, Buffer.Size);
    benchmark::DoNotOptimize(Crc);
  }
  TCrcBuffer::Finish(State);
}

#ifdef QUENLO_BENCH_ISAL
void BM_IsalCrc32Ieee(benchmark::State& State) {
  TCrcBuffer Buffer(State);
  uint32_t Crc = 0;
  for (auto _ : State) {
    Crc = crc32_ieee(Crc, Buffer.Data, Buffer.Size);
    benchmark::DoNotOptimize(Crc);
  }
  TCrcBuffer::Finish(State);
}
BENCHMARK(BM_IsalCrc32Ieee)->Arg(32768)->Arg(1 << 20);
#endif

BENCHMARK(BM_Crc32Update)->Arg(32768)->Arg(1 << 20);

const bool KernelsRegistered = [] {
  for (int I = 0; I < quenlo_crc::KernelCount; ++I) {
    const auto Kernel = static_cast<TKernel>(I);
    const std::string Name =
        std::string("BM_Kernel_") + quenlo_crc::KernelName(Kernel);
    benchmark::RegisterBenchmark(Name.c_str(), BM_Kernel, Kernel)
        ->Arg(32768)
        ->Arg(1 << 20);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
