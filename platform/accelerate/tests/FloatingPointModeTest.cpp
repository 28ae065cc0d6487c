#include "accelerate/FloatingPointMode.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <thread>

namespace {

float Halve(volatile float x) { return x * 0.5f; }

TEST(FloatingPointMode, FlushesDenormalsOnTheCallingThread) {
#if defined(__x86_64__) || defined(__aarch64__)
    accelerate::DisableFlushToZero();
    EXPECT_FALSE(accelerate::IsFlushToZeroEnabled());
    EXPECT_GT(Halve(FLT_MIN), 0.0f);  // gradual underflow

    accelerate::EnableFlushToZero();
    EXPECT_TRUE(accelerate::IsFlushToZeroEnabled());
    EXPECT_EQ(Halve(FLT_MIN), 0.0f);

    // The mode is per thread: another thread turning it off leaves this one's alone.
    std::thread([] { accelerate::DisableFlushToZero(); }).join();
    EXPECT_TRUE(accelerate::IsFlushToZeroEnabled());
    accelerate::DisableFlushToZero();
#else
    GTEST_SKIP() << "no floating-point control register on this processor";
#endif
}

// A scope sets the mode once; inside it the check is skipped, so turning the
// mode off must make the next check set it again, also in nested scopes.
TEST(FloatingPointMode, AScopeHoldsTheModeUntilItIsTurnedOff) {
#if defined(__x86_64__) || defined(__aarch64__)
    accelerate::DisableFlushToZero();
    {
        accelerate::FlushToZeroScope const outer;
        EXPECT_TRUE(accelerate::IsFlushToZeroEnabled());
        EXPECT_EQ(Halve(FLT_MIN), 0.0f);
        {
            accelerate::FlushToZeroScope const inner;
            accelerate::DisableFlushToZero();
            accelerate::EnableFlushToZero();
            EXPECT_TRUE(accelerate::IsFlushToZeroEnabled());
            accelerate::DisableFlushToZero();
        }
        // The inner scope the mode was turned off in leaves the outer one not holding it.
        accelerate::EnableFlushToZero();
        EXPECT_TRUE(accelerate::IsFlushToZeroEnabled());
        accelerate::DisableFlushToZero();
    }
    accelerate::EnableFlushToZero();
    EXPECT_TRUE(accelerate::IsFlushToZeroEnabled());
    accelerate::DisableFlushToZero();
#else
    GTEST_SKIP() << "no floating-point control register on this processor";
#endif
}

}  // namespace
