// SPDX-License-Identifier: MIT
// Kernels behind Crc32Update. Each takes and returns the running register.
#ifndef QUENLO_CRC_INTERNAL_H
#define QUENLO_CRC_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace quenlo_crc {

// Runs Count bytes through the kernel Crc32Update uses now.
uint32_t Update(uint32_t Crc, const uint8_t* Data, size_t Count);

// One table step per byte: the definition, kept as the reference.
uint32_t UpdateBytewise(uint32_t Crc, const uint8_t* Data, size_t Count);

// Sixteen table lookups per 16 bytes; runs on any CPU.
uint32_t UpdateSlicing16(uint32_t Crc, const uint8_t* Data, size_t Count);

// Carry-less multiply folding (crc_pclmul.cc, crc_vpclmul_*.cc). Only
// defined in x86 builds and only safe to call where KernelSupported says so.
uint32_t UpdatePclmul(uint32_t Crc, const uint8_t* Data, size_t Count);
uint32_t UpdatePclmulAvx2(uint32_t Crc, const uint8_t* Data, size_t Count);
uint32_t UpdateVpclmulAvx2(uint32_t Crc, const uint8_t* Data, size_t Count);
uint32_t UpdateVpclmulAvx512(uint32_t Crc, const uint8_t* Data, size_t Count);

// The same folding with PMULL (crc_pmull.cc); only in little-endian AArch64
// builds, only safe to call where KernelSupported says so.
uint32_t UpdatePmull(uint32_t Crc, const uint8_t* Data, size_t Count);

// From slowest to fastest among those one architecture has: the dispatcher
// takes the last supported one.
enum class TKernel {
  Bytewise,
  Slicing16,
  Pclmul,
  PclmulAvx2,
  VpclmulAvx2,
  VpclmulAvx512,
  Pmull,
};
inline constexpr int KernelCount = 7;

using TUpdateFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

const char* KernelName(TKernel Kernel);

// Whether this build has the kernel, for any CPU.
bool KernelBuilt(TKernel Kernel);

// Whether this build has the kernel and this CPU and OS can run it.
bool KernelSupported(TKernel Kernel);

struct TCpuFeatures;

// The kernel the dispatcher picks on a CPU with these features.
TKernel BestKernelFor(const TCpuFeatures& Cpu);

// The kernel's entry point, or null when KernelSupported is false.
TUpdateFunction KernelFunction(TKernel Kernel);

// The kernel Crc32Update uses now.
TKernel ActiveKernel();

// For tests and benchmarks: makes Crc32Update use Kernel. Returns false, and
// changes nothing, when the kernel is not supported.
bool ForceKernel(TKernel Kernel);

// Back to the kernel the CPU check picks.
void ResetKernel();

}  // namespace quenlo_crc

#endif  // QUENLO_CRC_INTERNAL_H
