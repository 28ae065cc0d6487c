/*
 * Tests the shared base of the audio processors, the filter base and the library's exception
 * through two small subclasses. Probe logs its configuration calls as letters, so one string shows
 * what Configure did and in which order. Doubler gives the filter base a gain of 2, so a processed
 * buffer is easy to tell from an untouched one. Flush-to-zero mode outlives a test, so the test
 * that changes it switches it off again at the end.
 */
#include "TarnoDspException.h"
#include "TarnoDspFilter.h"
#include "TarnoDspSignalProcessing.h"

#include "accelerate/FloatingPointMode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using tarnodsp::Filter;
using tarnodsp::SignalProcessing;

// Records the order of the configuration calls.
class Probe : public SignalProcessing {
public:
    // Bypass and Mute take no channel counts as arguments, so the counts have to be in the
    // inherited members before either is called.
    Probe(unsigned int inputs, unsigned int outputs)
    {
        numInputs = inputs;
        numOutputs = outputs;
    }
    void Process(float**, float**, unsigned long, short const*) override {}
    void SetSamplerate(float rate) override
    {
        samplerate = rate;
        calls += "R";
    }
    void SetMaxBlockSize(unsigned int size) override
    {
        buffersize = size;
        calls += "B";
    }
    void Clear() override { calls += "C"; }
    // One letter per call, in call order: "RBC" means sample rate, then block size, then clear. An
    // empty string means that none of the three was called.
    std::string calls;
};

TEST(SignalProcessing, DefaultsAfterConstruction)
{
    Probe p(1, 1);
    EXPECT_EQ(p.GetNumInputs(), 1u);
    EXPECT_EQ(p.GetNumOutputs(), 1u);
    EXPECT_EQ(p.GetSamplerate(), 44100.0f);
    EXPECT_EQ(p.GetBuffersize(), 512u);
    EXPECT_EQ(SignalProcessing::DefaultSampleRate, 44100.0f);
}

// A change of either value, or the force flag, runs the full sequence: 48000 with the unchanged
// block of 512 still expects "RBC", not "R". Clear has to come last, after both new settings are
// in place.
TEST(SignalProcessing, ConfigureCallsSettersOnlyOnChangeAndAlwaysSetsFlushToZero)
{
    struct Case {
        float rate;
        unsigned int block;
        bool force;
        char const* expected;
    };
    Case const cases[] = {
        {44100.0f, 512, false, ""},
        {44100.0f, 512, true, "RBC"},
        {48000.0f, 512, false, "RBC"},
        {44100.0f, 256, false, "RBC"},
        {std::numeric_limits<float>::quiet_NaN(), 512, false, ""},  // NaN compares unordered: unchanged
    };
    for (auto const& c : cases) {
        // Switched off before each case, so that finding it on afterwards proves Configure set it,
        // even in the cases where no setter runs.
        accelerate::DisableFlushToZero();
        // A fresh object per case starts from 44100 and 512 again; a reused one would carry over
        // the previous case's settings and change what counts as a difference.
        Probe p(1, 1);
        p.Configure(c.rate, c.block, c.force);
        EXPECT_EQ(p.calls, c.expected) << c.rate << " " << c.block << " " << c.force;
        EXPECT_TRUE(accelerate::IsFlushToZeroEnabled());
    }
    // The mode belongs to the thread, not to the Probe, so leaving it on would affect the denormal
    // arithmetic of tests that run later.
    accelerate::DisableFlushToZero();
}

// With 2 inputs and 4 outputs, outputs 0 and 1 carry 1 and 2 while outputs 2 and 3 must be written
// with zeros. With 4 inputs and 2 outputs, the last two inputs are dropped.
TEST(SignalProcessing, BypassCopiesCommonChannelsAndZeroesTheRest)
{
    struct Case {
        unsigned int inputs, outputs;
    };
    for (Case c : {Case{2, 4}, Case{4, 2}, Case{3, 3}}) {
        Probe p(c.inputs, c.outputs);
        // Outputs start at 7, a value that no case expects, so a channel that Bypass fails to
        // write shows up as an error.
        std::vector<std::vector<float>> in(c.inputs), out(c.outputs, std::vector<float>(8, 7.0f));
        std::vector<float*> inPtr, outPtr;
        for (unsigned int i = 0; i < c.inputs; ++i) {
            // Input i holds the constant i + 1, which tells the channels apart and keeps channel 0
            // distinct from silence.
            in[i].assign(8, static_cast<float>(i + 1));
            inPtr.push_back(in[i].data());
        }
        for (auto& o : out)
            outPtr.push_back(o.data());
        p.Bypass(outPtr.data(), inPtr.data(), 8);
        for (unsigned int o = 0; o < c.outputs; ++o)
            for (float v : out[o])
                EXPECT_EQ(v, o < c.inputs ? static_cast<float>(o + 1) : 0.0f) << c.inputs << "x" << c.outputs;
    }
}

TEST(SignalProcessing, MuteZeroesEveryOutputAndReadsNoInput)
{
    // More inputs than outputs on purpose: a loop over the input count would run past the three
    // output pointers.
    Probe p(5, 3);
    std::vector<std::vector<float>> out(3, std::vector<float>(4, 1.0f));
    float* outPtr[3] = {out[0].data(), out[1].data(), out[2].data()};
    p.Mute(outPtr, 4);
    for (auto const& o : out)
        for (float v : o)
            EXPECT_EQ(v, 0.0f);
}

// The default table has 64 entries, yet a processor may have more inputs. The table's address
// therefore has to be recognised before it is indexed, whereas a caller's own array is read entry
// by entry.
TEST(SignalProcessing, DefaultActiveInputsCoverAnyInputCountWithoutReadingPastTheTable)
{
    EXPECT_EQ(tarnodsp::AllActiveInputsSize, 64u);
    for (unsigned int i = 0; i < 64; ++i)
        EXPECT_EQ(tarnodsp::allActiveInputs[i], 1);
    // Index 100 of the default table is never read: the default means "all active".
    EXPECT_TRUE(tarnodsp::IsInputActive(tarnodsp::allActiveInputs, 100));
    // A null table also means that the input is active.
    EXPECT_TRUE(tarnodsp::IsInputActive(nullptr, 3));
    // Any non-zero flag counts as active, hence the 2 in the last entry.
    short const flags[3] = {1, 0, 2};
    EXPECT_TRUE(tarnodsp::IsInputActive(flags, 0));
    EXPECT_FALSE(tarnodsp::IsInputActive(flags, 1));
    EXPECT_TRUE(tarnodsp::IsInputActive(flags, 2));
}

// A gain of 2 as the smallest concrete filter.
class Doubler : public Filter {
public:
    using Filter::Process;
    // Declaring this single-channel overload hides the inherited ones of the same name. Without
    // the using-declaration above, the multichannel calls in the test below would not compile.
    void Process(float* output, float* input, unsigned long n) override
    {
        for (unsigned long i = 0; i < n; ++i)
            output[i] = 2.0f * input[i];
    }
    void SetSamplerate(float rate) override { samplerate = rate; }
    void SetMaxBlockSize(unsigned int size) override { buffersize = size; }
    void Clear() override {}
    void SetCoefficients(float*) override {}
    void SetState(Filter const&) override {}
    void SetOrder(unsigned int o) override { order = o; }
    void ClearTaps() override {}
    bool IsStable() const override { return true; }
    bool IsMinimumPhase() const override { return true; }
    void GetCoefficients(std::vector<float>& c) const override { c.clear(); }
    unsigned int GetNumCoefficients() const override { return 0; }
};

// An inactive channel is left as it was rather than cleared: the output keeps its 9s. The second
// call leaves out the flags, so the default applies and the samples 1, 2, 3 come out doubled.
TEST(Filter, MultichannelProcessFiltersChannelZeroOnlyWhenActive)
{
    Doubler f;
    EXPECT_EQ(f.GetNumInputs(), 1u);
    EXPECT_EQ(f.GetOrder(), 0u);
    float in[3] = {1, 2, 3};
    float out[3] = {9, 9, 9};
    float* ins[1] = {in};
    float* outs[1] = {out};
    short const inactive[1] = {0};
    f.Process(outs, ins, 3, inactive);
    for (float v : out)
        EXPECT_EQ(v, 9.0f);
    f.Process(outs, ins, 3);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[2], 6.0f);
}

// Coefficients run from the leading 1 downwards, and stable means that the roots lie strictly
// inside the unit circle. The recursion takes the last coefficient as the reflection coefficient,
// rejects a magnitude of 1 or more, and reduces the order by one. For {1, -0.9, 0.2} it takes 0.2,
// then (-0.9 + 0.18) / 0.96 = -0.75, so the filter is stable. A root on the circle, as in {1, 1},
// is unstable, and so is a NaN coefficient; an empty polynomial is stable.
TEST(Filter, DurbinStepDownRecursion)
{
    Doubler f;
    struct Case {
        std::vector<float> polynomial;
        bool stable;
    };
    Case const cases[] = {
        {{1.0f}, true},
        {{1.0f, 0.5f}, true},
        {{1.0f, 1.0f}, false},
        {{1.0f, -1.0f}, false},
        {{1.0f, -0.9f, 0.2f}, true},
        {{1.0f, -2.4f, 1.91f, -0.504f}, true},     // roots 0.9, 0.8, 0.7
        {{1.0f, -2.5f, 1.0f}, false},              // roots 2 and 0.5
        {{1.0f, 0.0f, 1.5f}, false},
        {{1.0f, std::nanf("")}, false},
        {{}, true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(f.DurbinStepDownRecursion(c.polynomial), c.stable) << c.polynomial.size();
}

// Lookup is case-sensitive and falls back to TimeDomain for unknown or empty names. In the other
// direction, a value without an enumerator, such as 7, falls back to "timedomain".
TEST(Filter, FIRImplementationNames)
{
    EXPECT_EQ(Filter::GetFIRImplementation("fftconvolution"), Filter::FFTConvolution);
    EXPECT_EQ(Filter::GetFIRImplementation("timedomain"), Filter::TimeDomain);
    EXPECT_EQ(Filter::GetFIRImplementation("FFTConvolution"), Filter::TimeDomain);
    EXPECT_EQ(Filter::GetFIRImplementation(""), Filter::TimeDomain);
    EXPECT_EQ(Filter::GetFIRImplementationName(Filter::FFTConvolution), "fftconvolution");
    EXPECT_EQ(Filter::GetFIRImplementationName(static_cast<Filter::FIRImplementation>(0)), "timedomain");
    EXPECT_EQ(Filter::GetFIRImplementationName(static_cast<Filter::FIRImplementation>(7)), "timedomain");
    // Initialising twice must not add entries, so the map still holds two names afterwards.
    Filter::initFIRImplementationMap();
    Filter::initFIRImplementationMap();
    EXPECT_EQ(Filter::firImplementationMap().size(), 2u);
}

TEST(TarnoDspException, WritesOneLineToTheErrorStream)
{
    // The constructor itself writes the line, so capturing has to start before the exception
    // object is made; nothing is thrown here.
    testing::internal::CaptureStderr();
    tarnodsp::TarnoDspException e("FFT: size not power of 2", "x", 7);
    std::string const written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "TarnoDspException : x 7 : FFT: size not power of 2\n");
    EXPECT_STREQ(e.what(), "FFT: size not power of 2");
    EXPECT_EQ(e.GetLine(), 7u);
    EXPECT_EQ(e.GetFile(), "x");
}

}  // namespace
