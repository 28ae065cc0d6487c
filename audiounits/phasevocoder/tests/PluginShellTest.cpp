/*
 * Checks the plug-in shell at two levels: its small conversion functions, and whole effects built
 * on a parameter table. Both effects here share one table, so the expected defaults of 10 and 2
 * come from it. The query test calls an effect directly without initialising it, while the tail
 * test renders through PluginHarness, which sets the formats and initialises first. The tail test
 * also switches the floating-point mode, which would outlast it, and therefore switches flushing
 * off at the end.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "PluginHarness.h"
#include "accelerate/FloatingPointMode.h"
#include "phasevocoder/PluginShell.h"

namespace {

TEST(FFTSizeForIndex, TruncatesAndStaysInsideTheTable)
{
    // The sizes are 512 shifted left by the truncated index: 2.9 becomes 2 and gives 2048, 7 gives
    // 65536. NaN must be caught before the cast, as converting it to an integer is undefined.
    struct Case {
        float value;
        UInt32 size;
    } cases[] = {{0, 512}, {2, 2048}, {2.9f, 2048}, {3, 4096}, {7, 65536}, {8, 65536}, {1e9f, 65536}, {-1, 512}, {NAN, 512}};
    for (const Case& c : cases) EXPECT_EQ(phasevocoder::FFTSizeForIndex(c.value), c.size) << c.value;
}

TEST(DecibelsToAmplitude, IsAmplitudeDecibels)
{
    EXPECT_FLOAT_EQ(phasevocoder::DecibelsToAmplitude(0), 1.0f);
    // 20 dB is 10^(20/20) = 10; the power rule, dividing by 10, would give 100.
    EXPECT_FLOAT_EQ(phasevocoder::DecibelsToAmplitude(20), 10.0f);
    EXPECT_NEAR(phasevocoder::DecibelsToAmplitude(10), 3.16227766f, 1e-6);
}

}  // namespace

namespace {

using phasevocoder::ParameterSpec;

const ParameterSpec kTable[2] = {
    {"Gain", kAudioUnitParameterUnit_Decibels, -30, 30, 10, 0, nullptr, 0, 0},
    {"FFT Size", kAudioUnitParameterUnit_Indexed, 0, 7, 2, 0, phasevocoder::kFFTSizeValueStrings, 8, 0},
};

class ShellEffect : public phasevocoder::VornEffect {
public:
    explicit ShellEffect(AudioComponentInstance instance) : VornEffect(instance, kTable, 2, true) {}
};

TEST(VornEffect, AnswersTheHostsQueriesFromItsTable)
{
    ComponentInstanceRecord record{};
    ShellEffect effect(&record);
    EXPECT_EQ(effect.Version(), 0x00010000);
    EXPECT_TRUE(effect.SupportsTail());
    EXPECT_EQ(effect.GetParameter(0), 10.0f) << "defaults set by the constructor";
    EXPECT_EQ(effect.GetParameter(1), 2.0f);

    AudioUnitParameterInfo info{};
    ASSERT_EQ(effect.GetParameterInfo(kAudioUnitScope_Global, 1, info), noErr);
    EXPECT_STREQ(info.name, "FFT Size");
    EXPECT_EQ(info.flags, 0xC0000000u | 0x08000000u);
    EXPECT_EQ(info.defaultValue, 2.0f);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        for (AudioUnitParameterID id = 0; id < 3; ++id)
            EXPECT_EQ(effect.GetParameterInfo(scope, id, info), kAudioUnitErr_InvalidParameter);
    // Cleared so that the flags seen afterwards can only come from this call, which writes them
    // even though it refuses the id.
    info = {};
    EXPECT_EQ(effect.GetParameterInfo(kAudioUnitScope_Global, 2, info), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(info.flags, 0xC0000000u);

    {
        vorntest::AllocationScope scope;
        EXPECT_EQ(effect.GetParameterValueStrings(kAudioUnitScope_Global, 1, nullptr), noErr);
        EXPECT_EQ(scope.Count(), 0u) << "a null destination returns nothing and makes nothing";
    }
    EXPECT_EQ(effect.GetParameterValueStrings(kAudioUnitScope_Global, 0, nullptr), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(effect.GetParameterValueStrings(kAudioUnitScope_Input, 1, nullptr), kAudioUnitErr_InvalidProperty);
    // The caller owns the returned array and releases it; the string is only borrowed from it, so
    // it is compared before the release.
    CFArrayRef strings = nullptr;
    ASSERT_EQ(effect.GetParameterValueStrings(kAudioUnitScope_Global, 1, &strings), noErr);
    ASSERT_EQ(CFArrayGetCount(strings), 8);
    EXPECT_STREQ(CFStringGetCStringPtr(static_cast<CFStringRef>(CFArrayGetValueAtIndex(strings, 7)), 0), "65536");
    CFRelease(strings);

    // Out-of-range values are stored as given; kernels read them within the range.
    effect.AUEffectBase::SetParameter(0, 99.0f);
    EXPECT_EQ(effect.GetParameter(0), 99.0f);
    EXPECT_EQ(effect.GetClampedParameter(0), 30.0f);
    effect.AUEffectBase::SetParameter(0, NAN);
    // NaN falls back to the default of 10 and not to an end of the range.
    EXPECT_EQ(effect.GetClampedParameter(0), 10.0f);
}


// A one-pole recursion that halves its state every sample: the way a blur, a freeze or a
// comb dies away after the input stops.
class DecayEffect : public phasevocoder::VornEffect {
public:
    explicit DecayEffect(AudioComponentInstance instance) : VornEffect(instance, kTable, 2, true) {}
    AUKernelBase* NewKernel() override { return new Kernel(this); }
    struct Kernel : phasevocoder::VornKernel {
        explicit Kernel(AUEffectBase* unit) : VornKernel(unit) {}
        // Carried from call to call, so the decay continues across the blocks of 64.
        float state = 0.0f;
        void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32, bool&) override
        {
            // source[i] is read before destination[i] is written, which in-place rendering needs.
            for (UInt32 i = 0; i < frames; ++i) destination[i] = state = 0.5f * state + source[i];
        }
    };
};

TEST(VornEffect, TailsDieAwayToZeroNotThroughDenormalsAndTheHostKeepsItsMode)
{
    for (bool hostFlushes : {false, true}) {
        if (hostFlushes)
            accelerate::EnableFlushToZero();
        else
            accelerate::DisableFlushToZero();
        PluginHarness<DecayEffect> h;
        std::vector<float> x(512, 0.0f);
        x[0] = 1.0f;
        h.Run(x, 64);
        EXPECT_EQ(accelerate::IsFlushToZeroEnabled(), hostFlushes);
        // The output is 2^-n, so sample 126 equals FLT_MIN and sample 127 must already be zero.
        // The last sample alone would prove little, since halving reaches zero even through
        // denormals.
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_TRUE(x[i] == 0.0f || std::fabs(x[i]) >= FLT_MIN) << i << " " << x[i];
        EXPECT_EQ(x.back(), 0.0f);
    }
    accelerate::DisableFlushToZero();
}

}  // namespace
