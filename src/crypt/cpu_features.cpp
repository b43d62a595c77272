// Run-time detection of PCLMULQDQ, AES-NI, SHA and BMI2 through CPUID (see header).
//
// These instructions work on XMM and general registers only, whose state every x86-64 operating
// system saves, so no XGETBV check is needed.
#include "crypt/cpu_features.h"

#include <cpuid.h>

namespace yel {

namespace {

CpuFeatures detectedFeatures;
CpuFeatures activeFeatures;
bool detected = false;

void detect() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  CpuFeatures found;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    found.pclmul = sse41 && (ecx & bit_PCLMUL) != 0;
    found.aes = sse41 && (ecx & bit_AES) != 0;
    unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
    if (__get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7)) {
      found.sha = ssse3 && sse41 && (ebx7 & bit_SHA) != 0;
      found.bmi2 = (ebx7 & bit_BMI2) != 0;
    }
  }
  detectedFeatures = found;
  activeFeatures = found;
  detected = true;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  if (!detected) detect();
  return activeFeatures;
}

void restrictCpuFeatures(const CpuFeatures& allowed) {
  if (!detected) detect();
  activeFeatures.pclmul = detectedFeatures.pclmul && allowed.pclmul;
  activeFeatures.aes = detectedFeatures.aes && allowed.aes;
  activeFeatures.sha = detectedFeatures.sha && allowed.sha;
  activeFeatures.bmi2 = detectedFeatures.bmi2 && allowed.bmi2;
}

void resetCpuFeatures() {
  if (!detected) detect();
  activeFeatures = detectedFeatures;
}

}  // namespace yel
