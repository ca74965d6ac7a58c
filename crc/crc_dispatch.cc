// SPDX-License-Identifier: MIT
// Crc32Update and the choice of kernel, made once from the CPU check.
#include <atomic>

#include "quenlo/crc.h"
#include "crc_cpu.h"
#include "crc_internal.h"

namespace quenlo_crc {

namespace {

struct TKernelRow {
  const char* Name;
  TUpdateFunction Function;  // null when this build lacks the kernel
  bool (*Runs)(const TCpuFeatures& Cpu);
};

// Indexed by TKernel.
const TKernelRow KernelRows[KernelCount] = {
    {"Bytewise", UpdateBytewise, [](const TCpuFeatures&) { return true; }},
    {"Slicing16", UpdateSlicing16, [](const TCpuFeatures&) { return true; }},
#ifdef QUENLO_CRC_X86_KERNELS
    {"Pclmul", UpdatePclmul,
     [](const TCpuFeatures& Cpu) { return Cpu.Sse41 && Cpu.Pclmul; }},
    {"PclmulAvx2", UpdatePclmulAvx2,
     [](const TCpuFeatures& Cpu) { return Cpu.Avx2 && Cpu.Sse41 && Cpu.Pclmul; }},
    {"VpclmulAvx2", UpdateVpclmulAvx2,
     [](const TCpuFeatures& Cpu) { return Cpu.Avx2 && Cpu.Vpclmul; }},
    {"VpclmulAvx512", UpdateVpclmulAvx512,
     [](const TCpuFeatures& Cpu) { return Cpu.Avx512 && Cpu.Vpclmul; }},
#else
    {"Pclmul", nullptr, nullptr},
    {"PclmulAvx2", nullptr, nullptr},
    {"VpclmulAvx2", nullptr, nullptr},
    {"VpclmulAvx512", nullptr, nullptr},
#endif
#ifdef QUENLO_CRC_AARCH64_KERNELS
    {"Pmull", UpdatePmull, [](const TCpuFeatures& Cpu) { return Cpu.Pmull; }},
#else
    {"Pmull", nullptr, nullptr},
#endif
};

const TKernelRow& Row(TKernel Kernel) {
  return KernelRows[static_cast<int>(Kernel)];
}

// Bit 0: detected; bit 1 + I: feature I. Racing first calls store the same
// value, so no lock (and no C++ run-time support for a static local) is
// needed: C programs link the static library with no C++ run-time.
std::atomic<unsigned> CpuBits{0};

TCpuFeatures Cpu() {
  unsigned Bits = CpuBits.load(std::memory_order_relaxed);
  if (Bits == 0) {
    const TCpuFeatures F = DetectCpu();
    Bits = 1u | unsigned{F.Sse41} << 1 | unsigned{F.Pclmul} << 2 |
           unsigned{F.Avx2} << 3 | unsigned{F.Vpclmul} << 4 |
           unsigned{F.Avx512} << 5 | unsigned{F.Pmull} << 6;
    CpuBits.store(Bits, std::memory_order_relaxed);
  }
  TCpuFeatures F;
  F.Sse41 = Bits & 2u;
  F.Pclmul = Bits & 4u;
  F.Avx2 = Bits & 8u;
  F.Vpclmul = Bits & 16u;
  F.Avx512 = Bits & 32u;
  F.Pmull = Bits & 64u;
  return F;
}

bool Runs(TKernel Kernel, const TCpuFeatures& Features) {
  const TKernelRow& R = Row(Kernel);
  return R.Function != nullptr && R.Runs(Features);
}

TKernel BestKernel() { return BestKernelFor(Cpu()); }

uint32_t ResolveThenUpdate(uint32_t Crc, const uint8_t* Data, size_t Count);

// Starts at the resolver, so a call made before static initialisation (or
// from another static initialiser) still works; after the first call it is
// a plain indirect call. Relaxed is enough: every value it holds is valid.
std::atomic<TUpdateFunction> Active{ResolveThenUpdate};
std::atomic<TKernel> ActiveKernelId{TKernel::Bytewise};

void Install(TKernel Kernel) {
  ActiveKernelId.store(Kernel, std::memory_order_relaxed);
  Active.store(Row(Kernel).Function, std::memory_order_relaxed);
}

uint32_t ResolveThenUpdate(uint32_t Crc, const uint8_t* Data, size_t Count) {
  Install(BestKernel());
  return Active.load(std::memory_order_relaxed)(Crc, Data, Count);
}

}  // namespace

const char* KernelName(TKernel Kernel) { return Row(Kernel).Name; }

bool KernelBuilt(TKernel Kernel) { return Row(Kernel).Function != nullptr; }

bool KernelSupported(TKernel Kernel) { return Runs(Kernel, Cpu()); }

TKernel BestKernelFor(const TCpuFeatures& Features) {
  for (int I = KernelCount - 1; I > 0; --I)
    if (Runs(static_cast<TKernel>(I), Features)) return static_cast<TKernel>(I);
  return TKernel::Bytewise;
}

TUpdateFunction KernelFunction(TKernel Kernel) {
  return KernelSupported(Kernel) ? Row(Kernel).Function : nullptr;
}

TKernel ActiveKernel() {
  if (Active.load(std::memory_order_relaxed) == ResolveThenUpdate)
    Install(BestKernel());
  return ActiveKernelId.load(std::memory_order_relaxed);
}

bool ForceKernel(TKernel Kernel) {
  if (!KernelSupported(Kernel)) return false;
  Install(Kernel);
  return true;
}

void ResetKernel() { Install(BestKernel()); }

uint32_t Update(uint32_t Crc, const uint8_t* Data, size_t Count) {
  return Active.load(std::memory_order_relaxed)(Crc, Data, Count);
}

}  // namespace quenlo_crc

namespace quenlo {

void Crc32Update(TCrc32& Crc, const void* Data, uint32_t Count) {
  Crc.Value = quenlo_crc::Update(Crc.Value, static_cast<const uint8_t*>(Data), Count);
}

}  // namespace quenlo
