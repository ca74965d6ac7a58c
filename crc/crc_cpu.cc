// SPDX-License-Identifier: MIT
#include "crc_cpu.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define QUENLO_CPU_X86 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#elif defined(__aarch64__) && defined(__linux__)
#define QUENLO_CPU_AARCH64_LINUX 1
#include <sys/auxv.h>
#endif

namespace quenlo_crc {

#ifdef QUENLO_CPU_X86
namespace {

struct TCpuidRegs {
  uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

TCpuidRegs Cpuid(uint32_t Leaf, uint32_t Subleaf) {
  TCpuidRegs R;
#if defined(_MSC_VER) && !defined(__clang__)
  int Out[4];
  __cpuidex(Out, static_cast<int>(Leaf), static_cast<int>(Subleaf));
  R = {static_cast<uint32_t>(Out[0]), static_cast<uint32_t>(Out[1]),
       static_cast<uint32_t>(Out[2]), static_cast<uint32_t>(Out[3])};
#else
  __cpuid_count(Leaf, Subleaf, R.Eax, R.Ebx, R.Ecx, R.Edx);
#endif
  return R;
}

// XCR0: which register states the OS saves. Only valid when OSXSAVE is set.
uint64_t ReadXcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  // The intrinsic would need -mxsave on this file; the instruction does not.
  uint32_t Low, High;
  __asm__ volatile("xgetbv" : "=a"(Low), "=d"(High) : "c"(0));
  return (static_cast<uint64_t>(High) << 32) | Low;
#endif
}

bool Bit(uint32_t Word, int Index) { return (Word >> Index) & 1u; }

}  // namespace

TCpuFeatures DetectCpu() {
  TCpuFeatures F;
  const uint32_t MaxLeaf = Cpuid(0, 0).Eax;
  if (MaxLeaf < 1) return F;
  const TCpuidRegs L1 = Cpuid(1, 0);
  F.Sse41 = Bit(L1.Ecx, 19);
  F.Pclmul = Bit(L1.Ecx, 1);

  // A CPU may have AVX while the OS does not save ymm or zmm registers; then
  // using them would corrupt other threads' state, so XCR0 decides.
  const bool OsXsave = Bit(L1.Ecx, 27);
  const bool Avx = Bit(L1.Ecx, 28);
  if (!OsXsave || !Avx || MaxLeaf < 7) return F;
  const uint64_t Xcr0 = ReadXcr0();
  const bool YmmSaved = (Xcr0 & 0x6) == 0x6;           // SSE and AVX state
  const bool ZmmSaved = YmmSaved && (Xcr0 & 0xE0) == 0xE0;  // opmask, zmm
  if (!YmmSaved) return F;

  const TCpuidRegs L7 = Cpuid(7, 0);
  F.Avx2 = Bit(L7.Ebx, 5);
  F.Vpclmul = F.Avx2 && F.Pclmul && Bit(L7.Ecx, 10);
  F.Avx512 = ZmmSaved && Bit(L7.Ebx, 16) && Bit(L7.Ebx, 30) && Bit(L7.Ebx, 31);
  return F;
}

#elif defined(QUENLO_CPU_AARCH64_LINUX)

// EL0 cannot read the ID registers itself; the kernel's HWCAP bits say what
// it found and allows.
TCpuFeatures DetectCpu() {
  TCpuFeatures F;
  F.Pmull = (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
  return F;
}

#else

TCpuFeatures DetectCpu() { return {}; }

#endif

}  // namespace quenlo_crc
