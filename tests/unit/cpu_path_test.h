// A test fixture that runs each test once on the portable path and once on the processor's
// instructions for one feature (skipped where the processor lacks them).
#pragma once

#include <gtest/gtest.h>

#include "crypt/cpu_features.h"

namespace yel {

template <bool CpuFeatures::*feature>
class CpuPathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const bool hardware = GetParam();
    if (hardware && !(cpuFeatures().*feature)) GTEST_SKIP() << "processor lacks the instructions";
    CpuFeatures allowed;
    allowed.*feature = hardware;
    restrictCpuFeatures(allowed);
  }
  void TearDown() override { resetCpuFeatures(); }
};

}  // namespace yel
