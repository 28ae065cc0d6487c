// The library is initialised once for the whole test program, from the
// built-in types (the tests run where no "SdifTypes.STYP" exists).
#include <gtest/gtest.h>

#include "SdifFile.h"

namespace {
struct SdifEnvironment : ::testing::Environment {
  void SetUp() override {
    SdifGenInitCond("");
    SdifDisableErrorOutput();
  }
  void TearDown() override { SdifGenKill(); }
};
const auto *kEnvironment = ::testing::AddGlobalTestEnvironment(new SdifEnvironment);
}  // namespace
