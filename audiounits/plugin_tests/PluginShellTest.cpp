// What every plug-in of the first spectral group shares with the family's shell, checked
// over one table: version and tail, the parameter queries and their errors, value
// strings, the FFT size each "FFT Size" value selects (out-of-range values included),
// start-up silence, reset and silence in, silence out.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Bordakin.h"
#include "Dervalon.h"
#include "Kelmbrit.h"
#include "Lumaquet.h"
#include "Marvolen.h"
#include "Nuvastor.h"
#include "Orvenail.h"
#include "PluginHarness.h"
#include "Ruvelomb.h"
#include "Tollibar.h"
#include "Vandrico.h"
#include "Zubrelin.h"

namespace {

// One plug-in behind a uniform face.
struct Instance {
    // Instances are owned and deleted through a pointer to this base, so the destructor has to be
    // virtual.
    virtual ~Instance() = default;
    virtual phasevocoder::VornEffect& Effect() = 0;
    virtual phasevocoder::SpectralKernel& Kernel() = 0;
    virtual void Set(AudioUnitParameterID id, float value) = 0;
    virtual void Run(std::vector<float>& x, UInt32 block) = 0;
};

template <class E>
struct InstanceOf : Instance {
    PluginHarness<E> h{44100.0, 1, 4096};
    phasevocoder::VornEffect& Effect() override { return *h.effect; }
    // The harness type depends on E, so the template keyword is needed for the compiler to parse
    // KernelOf as a member template. Index 0 is the one channel this harness is built with.
    phasevocoder::SpectralKernel& Kernel() override { return *h.template KernelOf<phasevocoder::SpectralKernel>(0); }
    void Set(AudioUnitParameterID id, float value) override { h.Set(id, value); }
    void Run(std::vector<float>& x, UInt32 block) override { h.Run(x, block); }
};

// One row of expectations. Ids run from 0 to parameters - 1, fftSize is the id of the size
// parameter, and defaultFFTSize is the length in samples that the kernel must use when that
// parameter is left alone. valueStrings lists every id that answers with named values, so fftSize
// has to be in it as well.
struct Case {
    const char* name;
    std::function<std::unique_ptr<Instance>()> make;
    UInt32 parameters;
    AudioUnitParameterID fftSize;
    UInt32 defaultFFTSize;
    bool tail;
    std::vector<AudioUnitParameterID> valueStrings;
};

template <class E>
std::function<std::unique_ptr<Instance>()> Maker()
{
    return [] { return std::unique_ptr<Instance>(new InstanceOf<E>()); };
}

// The table is built on the first call, so it does not depend on the order in which static objects
// are initialised. A row's position is its test parameter.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"Marvolen", Maker<Marvolen>(), 13, 11, 2048, true, {11}},
        {"Ruvelomb", Maker<Ruvelomb>(), 18, 16, 2048, true, {6, 16}},
        {"Tollibar", Maker<Tollibar>(), 15, 13, 4096, true, {3, 13}},
        {"Vandrico", Maker<Vandrico>(), 11, 9, 2048, false, {9}},
        {"Zubrelin", Maker<Zubrelin>(), 12, 10, 2048, true, {10}},
        {"Bordakin", Maker<Bordakin>(), 25, 23, 4096, true, {0, 23}},
        {"Lumaquet", Maker<Lumaquet>(), 21, 18, 4096, true, {18}},
        {"Dervalon", Maker<Dervalon>(), 18, 16, 2048, true, {9, 16}},
        {"Orvenail", Maker<Orvenail>(), 22, 20, 2048, false, {7, 12, 20}},
        {"Kelmbrit", Maker<Kelmbrit>(), 15, 12, 2048, false, {12}},
        {"Nuvastor", Maker<Nuvastor>(), 16, 14, 2048, true, {14}},
    };
    return cases;
}

class SpectralShell : public ::testing::TestWithParam<std::size_t> {
protected:
    const Case& C() const { return Cases()[GetParam()]; }
};

TEST_P(SpectralShell, AnswersTheHostsQueries)
{
    const Case& c = C();
    std::unique_ptr<Instance> p = c.make();
    phasevocoder::VornEffect& e = p->Effect();
    // Audio Unit versions hold the major number in the upper 16 bits, then one byte each for minor
    // and bug-fix number, so this is 1.0.0.
    EXPECT_EQ(e.Version(), 0x00010000);
    EXPECT_EQ(e.SupportsTail(), c.tail);
    AudioUnitParameterInfo info{};
    for (UInt32 id = 0; id < c.parameters; ++id) {
        // A failed query must stop the test here, because info is reused and the checks below
        // would otherwise read the previous parameter's values.
        ASSERT_EQ(e.GetParameterInfo(kAudioUnitScope_Global, id, info), noErr) << id;
        EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_HasCFNameString);
        EXPECT_LE(info.minValue, info.defaultValue) << id;
        EXPECT_LE(info.defaultValue, info.maxValue) << id;
        // The constructor set every parameter to the default it reports.
        EXPECT_EQ(e.AUEffectBase::GetParameter(id), info.defaultValue) << id;
        EXPECT_EQ(e.GetParameterInfo(kAudioUnitScope_Input, id, info), kAudioUnitErr_InvalidParameter);
        const bool listed = std::find(c.valueStrings.begin(), c.valueStrings.end(), id) != c.valueStrings.end();
        // With a null output pointer the call only tells whether the parameter has value strings,
        // so there is no array to release.
        EXPECT_EQ(e.GetParameterValueStrings(kAudioUnitScope_Global, id, nullptr),
                  listed ? noErr : kAudioUnitErr_InvalidProperty)
            << id;
    }
    // The loop left flags set from the last valid parameter. Clearing them shows that the readable
    // and writable flags seen below were written by the failing call itself.
    info.flags = 0;
    // The first id past the end must be refused, which together with the loop pins the parameter
    // count to the table's number exactly.
    EXPECT_EQ(e.GetParameterInfo(kAudioUnitScope_Global, c.parameters, info), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(info.flags, kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
    CFArrayRef strings = nullptr;
    ASSERT_EQ(e.GetParameterValueStrings(kAudioUnitScope_Global, c.fftSize, &strings), noErr);
    ASSERT_NE(strings, nullptr);
    // Eight names stand for the powers of two from 512 to 65536, as 512 * 2^7 = 65536.
    EXPECT_EQ(CFArrayGetCount(strings), 8);
    // The caller owns the array it was handed and has to release it.
    CFRelease(strings);
}

TEST_P(SpectralShell, FFTSizeIndexSelectsTheTableEntryAndStaysInsideIt)
{
    const Case& c = C();
    // Index -1 is a marker for leaving the parameter untouched, so its N is unused, as is the one
    // for NaN. Out-of-range values are expected at the nearest end: 99 gives 65536 and -5 gives
    // 512.
    struct Step {
        float index;
        UInt32 N;
    } steps[] = {{-1, 0}, {0, 512}, {7, 65536}, {2, 2048}, {99, 65536}, {-5, 512},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Step& s : steps) {
        // A new instance for each step keeps the size chosen by the step before from passing for
        // the result of this one.
        std::unique_ptr<Instance> p = c.make();
        if (s.index != -1.0f) p->Set(c.fftSize, s.index);
        std::vector<float> x(512, 0.0f);
        // One block is rendered before the size is read, so the check sees the size the kernel
        // really runs at.
        p->Run(x, 512);
        // NaN reads as the default; no value leaves the table.
        const UInt32 expected = s.index == -1.0f || std::isnan(s.index) ? c.defaultFFTSize : s.N;
        EXPECT_EQ(p->Kernel().FFTSize(), expected) << s.index;
    }
}

TEST_P(SpectralShell, StartsSilentAndResetStartsAgain)
{
    const Case& c = C();
    std::unique_ptr<Instance> p = c.make();
    p->Set(c.fftSize, 2);  // N = 2048, D = N/2 or N/4
    // 256 samples are fewer than the smallest hop possible here, 2048 / 4 = 512, so no frame can
    // be due and the output must be exactly zero.
    std::vector<float> x(256, 0.25f);
    p->Run(x, 256);
    for (float v : x) ASSERT_EQ(v, 0.0f);  // no hop yet
    std::vector<float> more(44100, 0.25f);
    p->Run(more, 512);
    EXPECT_TRUE(p->Kernel().Frame().Started());
    // The reset goes straight to the kernel. The short run after it has to look like the first
    // one, with the started flag cleared and nothing left over from the long run.
    p->Kernel().Reset();
    x.assign(256, 0.25f);
    p->Run(x, 256);
    EXPECT_FALSE(p->Kernel().Frame().Started());
    for (float v : x) ASSERT_EQ(v, 0.0f);
}

TEST_P(SpectralShell, SilenceInGivesSilenceOut)
{
    const Case& c = C();
    std::unique_ptr<Instance> p = c.make();
    // Index 0 is the 512-point size, so the second of silence spans about 86 FFT lengths. The
    // comparison with zero is exact, so even a tiny residue fails.
    p->Set(c.fftSize, 0);
    std::vector<float> x(44100, 0.0f);
    p->Run(x, 512);
    for (float v : x) ASSERT_EQ(v, 0.0f);
}

TEST_P(SpectralShell, AnFFTSizeChangeAllocatesOnlyAtTheChange)
{
    const Case& c = C();
    std::unique_ptr<Instance> p = c.make();
    std::vector<float> x(8192, 0.1f);
    // The first pass lets the plug-in settle at its default size, so the count below covers steady
    // rendering only.
    p->Run(x, 512);
    {
        vorntest::AllocationScope scope;
        p->Run(x, 512);
        EXPECT_EQ(scope.Count(), 0u);
    }
    p->Set(c.fftSize, 0);
    p->Run(x, 512);
    EXPECT_EQ(p->Kernel().FFTSize(), 512u);
}

// The range holds the row numbers of the table and has to grow with it, or a new row is not run.
// Row names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(FirstGroup, SpectralShell, ::testing::Range<std::size_t>(0, 11),
                         [](const ::testing::TestParamInfo<std::size_t>& i) { return std::string(Cases()[i.param].name); });

}  // namespace
