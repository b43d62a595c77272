// The processor instructions the checksum and cipher code can use, detected once at run time.
//
// The build targets plain x86-64; the faster paths (carry-less multiply for CRC-32, AES
// instructions, SHA instructions, BMI2 shifts) live in functions compiled for those instructions alone and are
// called only when `cpuFeatures()` says the processor has them. Every path gives identical results,
// which the tests check by forcing each path through `restrictCpuFeatures`.
#pragma once

namespace yel {

struct CpuFeatures {
  bool pclmul = false;  // PCLMULQDQ together with SSE4.1
  bool aes = false;     // AES-NI together with SSE4.1
  bool sha = false;     // SHA extensions together with SSSE3 and SSE4.1
  bool bmi2 = false;    // BMI2 (shifts by a register without flags; the LZ decoder's fast loop)
};

// Features of this processor, minus any taken away by `restrictCpuFeatures`.
const CpuFeatures& cpuFeatures();

// Turns off the features that are false in `allowed` (a feature the processor lacks can never be
// turned on). Used by tests and benchmarks to force the portable paths.
void restrictCpuFeatures(const CpuFeatures& allowed);

// Back to everything the processor has.
void resetCpuFeatures();

}  // namespace yel
