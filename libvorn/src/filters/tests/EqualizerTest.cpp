#include "filters/VornEqualizer.h"

#include "FilterTestUtils.h"

#include <gtest/gtest.h>

using namespace filtertest;
using Vorn::EqualizerChannel;
using Vorn::EqualizerFilterParameters;

namespace {

std::vector<float> ImpulseResponse(EqualizerChannel& channel, std::size_t length, std::size_t block = 64)
{
    return InBlocks(Impulse(length), block, [&](float* o, float* i, unsigned long n) { channel.Process(o, i, n); });
}

// Lets the pending set fade in completely on a silent input.
void Settle(EqualizerChannel& channel)
{
    std::vector<float> zeros(512, 0.0f), out(512);
    channel.Process(out.data(), zeros.data(), 512);
    channel.Process(out.data(), zeros.data(), 512);
    channel.Clear();
}

}  // namespace

TEST(Equalizer, NewEqualizerPassesAudioUnchanged)
{
    Vorn::Equalizer eq(3, 4);
    std::vector<std::vector<float>> in(3, Noise(256)), out(3, std::vector<float>(256));
    float* ins[] = {in[0].data(), in[1].data(), in[2].data()};
    float* outs[] = {out[0].data(), out[1].data(), out[2].data()};
    eq.Process(outs, ins, 256);
    for (int c = 0; c < 3; ++c)
        EXPECT_LT(MaxAbsDiff(out[c], in[c]), 1e-6f);
}

TEST(Equalizer, PeakingStageGivesItsSectionResponse)
{
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        EqualizerChannel channel(2);
        channel.Configure(fs, 64);
        channel.SetParameters(0, EqualizerFilterParameters(1000.0f, 1.0f, 6.0f, Vorn::BiquadPeakingEQ));
        Settle(channel);
        std::vector<float> const h = ImpulseResponse(channel, 16384);
        EXPECT_NEAR(ResponseDb(h, 1000.0, fs), 6.0, 0.01);
        EXPECT_NEAR(ResponseDb(h, 100.0, fs), channel.GetDesigner().GetStage(0).GetMagnitudedB(100.0f), 0.01);
        float b0, b1, b2, a0, a1, a2;
        channel.GetDesigner().GetCoefficients(0, b0, b1, b2, a0, a1, a2);
        EXPECT_FLOAT_EQ(channel.GetTaps()[0], b0 / a0);
    }
}

TEST(Equalizer, TwoSettersBetweenBlocksGiveOneFade)
{
    EqualizerChannel channel(1);
    std::vector<float> ones(64, 1.0f), out(64);
    channel.SetFilterType(0, Vorn::BiquadSimpleGain);
    channel.SetdBGain(0, -6.0206f);  // 0.5
    std::vector<float> all;
    for (int b = 0; b < 6; ++b) {
        channel.Process(out.data(), ones.data(), 64);
        all.insert(all.end(), out.begin(), out.end());
    }
    for (int k = 0; k < 221; ++k)
        ASSERT_NEAR(all[k], 1.0f - 0.5f * k / 221.0f, 1e-4f);
    EXPECT_NEAR(all[300], 0.5f, 1e-5f);
}

// A stage whose leading coefficient b0 is 0 (low-pass or band-pass at 0 Hz,
// high-pass at fs/2, the high-pass and band-pass beyond it) has no finite
// cascade form. Frequencies are kept inside the open band instead, so the
// taps stay finite and the filter still does what was asked, nearly.
TEST(Equalizer, StagesAtTheBandEdgesKeepFiniteTaps)
{
    struct Case {
        Vorn::BiquadFilterType type;
        float frequency;
    };
    Case const cases[] = {{Vorn::BiquadLowPass, 0.0f},        {Vorn::BiquadBandPass, 0.0f},
                          {Vorn::BiquadBandPassPeak, 0.0f},   {Vorn::BiquadHighPass, 22050.0f},
                          {Vorn::BiquadHighPass, 44100.0f},   {Vorn::BiquadBandPass, 22050.0f},
                          {Vorn::BiquadLowPass, -5.0f},       {Vorn::BiquadLowPass, std::nanf("")}};
    for (auto const& c : cases) {
        EqualizerChannel channel(1);
        channel.SetParameters(0, EqualizerFilterParameters(c.frequency, 0.7071f, 0.0f, c.type));
        for (float tap : channel.GetTaps())
            ASSERT_TRUE(std::isfinite(tap)) << c.type << " " << c.frequency;
        std::vector<float> const out = InBlocks(Noise(4096), 64, [&](float* o, float* i, unsigned long n) {
            channel.Process(o, i, n);
        });
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v)) << c.type << " " << c.frequency;
    }
    // The limits follow the rate: 30 kHz is kept at 96 kHz, limited at 44.1 kHz.
    EqualizerChannel channel(1);
    channel.Configure(96000.0f, 64);
    channel.SetParameters(0, EqualizerFilterParameters(30000.0f, 0.7071f, 0.0f, Vorn::BiquadHighPass));
    EXPECT_FLOAT_EQ(channel.GetDesigner().GetStage(0).GetFreq(), 30000.0f);
    channel.Configure(44100.0f, 64);
    EXPECT_LT(channel.GetDesigner().GetStage(0).GetFreq(), 22050.0f);
    channel.Configure(96000.0f, 64);
    EXPECT_FLOAT_EQ(channel.GetDesigner().GetStage(0).GetFreq(), 30000.0f);
}

// The all-pass of Q 0.5 at a quarter of the rate designs b0 = 0: a delay of
// two samples, which must come out as one and not as NaN.
TEST(Equalizer, AllPassWhoseNumeratorStartsLateIsADelay)
{
    for (float fs : {8000.0f, 44100.0f, 48000.0f}) {
        EqualizerChannel channel(1);
        channel.Configure(fs, 64);
        channel.SetParameters(0, EqualizerFilterParameters(fs / 4, 0.5f, 0.0f, Vorn::BiquadAllPass));
        for (float tap : channel.GetTaps())
            ASSERT_TRUE(std::isfinite(tap)) << fs;
        Settle(channel);
        std::vector<float> const h = ImpulseResponse(channel, 256);
        for (std::size_t i = 0; i < h.size(); ++i)
            EXPECT_NEAR(h[i], i == 2 ? 1.0f : 0.0f, 1e-5f) << fs << " Hz, sample " << i;
    }
}

TEST(Equalizer, ChannelsStagesFlagsAndResets)
{
    Vorn::Equalizer eq(2, 2);
    eq.SetFilterType(1, 0, "Gain");
    EXPECT_EQ(static_cast<Vorn::BiquadCascadeFrequencyResponse const&>(eq.GetChannel(1).GetDesigner())
                  .GetFilterType(0),
              Vorn::BiquadSimpleGain);
    eq.SetdBGain(1, 0, 6.0f);
    eq.SetNumChannels(4);
    EXPECT_EQ(eq.GetNumInputs(), 4u);
    EXPECT_EQ(eq.GetNumOutputs(), 4u);
    EXPECT_EQ(eq.GetChannel(1).GetDesigner().GetFilterType(0), Vorn::BiquadSimpleGain);
    EXPECT_EQ(eq.GetChannel(3).GetDesigner().GetFilterType(0), Vorn::BiquadNull);

    // The channel honours its flag; the equaliser processes every channel.
    std::vector<float> in(64, 1.0f), out(64, 5.0f);
    float* ins[] = {in.data(), in.data(), in.data(), in.data()};
    float* outs[] = {out.data(), out.data(), out.data(), out.data()};
    short const off[] = {0, 0, 0, 0};
    eq.GetChannel(0).Process(outs, ins, 64, off);
    EXPECT_EQ(out, std::vector<float>(64, 5.0f));
    std::vector<float> o0(64), o1(64), o2(64), o3(64);
    float* all[] = {o0.data(), o1.data(), o2.data(), o3.data()};
    eq.Process(all, ins, 64, off);
    EXPECT_EQ(o3, in);

    // Growing the stage count keeps the designed stages.
    eq.SetNumCascades(3);
    EXPECT_EQ(eq.GetChannel(1).GetDesigner().GetFilterType(0), Vorn::BiquadSimpleGain);
    eq.SetParameters(1, 2, EqualizerFilterParameters(500.0f, 1.0f, 3.0f, Vorn::BiquadPeakingEQ));
    EXPECT_EQ(eq.GetChannel(1).GetTaps().size(), 13u);
    eq.SetNumCascades(1);
    EXPECT_EQ(eq.GetChannel(1).GetTaps().size(), 5u);

    // Reset puts every stage to Null and the rate back to 44.1 kHz.
    eq.Configure(48000.0f, 64);
    eq.ResetToDefaults(1);
    EXPECT_EQ(eq.GetChannel(1).GetSamplerate(), 44100.0f);
    EXPECT_EQ(eq.GetChannel(1).GetDesigner().GetFilterType(0), Vorn::BiquadNull);
    EXPECT_EQ(eq.GetChannel(0).GetSamplerate(), 48000.0f);
}

// Changing a stage on a running signal cross-fades: no click.
TEST(Equalizer, StageChangesDoNotClick)
{
    EqualizerChannel channel(3);
    channel.Configure(48000.0f, 128);
    std::vector<float> const in = Sine(16384, 300.0, 48000.0, 0.5);
    std::vector<float> out(in.size());
    for (std::size_t start = 0; start < in.size(); start += 128) {
        if (start == 4096)
            channel.SetParameters(0, EqualizerFilterParameters(300.0f, 2.0f, 12.0f, Vorn::BiquadPeakingEQ));
        if (start == 8192)
            channel.SetParameters(1, EqualizerFilterParameters(200.0f, 0.7f, 0.0f, Vorn::BiquadHighPass));
        if (start == 12288)
            channel.SetFilterType(0, Vorn::BiquadNull);
        channel.Process(out.data() + start, const_cast<float*>(in.data()) + start, 128);
    }
    // At most +12 dB on a 0.5 sine at 300 Hz: the steepest honest step.
    float const steepest = static_cast<float>(0.5 * 3.99 * 2.0 * M_PI * 300.0 / 48000.0);
    EXPECT_LT(MaxFirstDifference(out), steepest * 1.1f);
}

// Sections near 0 Hz at high rates whose floats would put a pole past the
// unit circle are designed a little higher: the output stays bounded.
TEST(Equalizer, LowSectionsAtHighRatesStayStable)
{
    struct Case { float fs; Vorn::BiquadFilterType type; float q, dB; };
    Case const cases[] = {{192000, Vorn::BiquadLowShelf, 0.5f, 30}, {176400, Vorn::BiquadLowShelf, 25, 30},
                          {192000, Vorn::BiquadHighShelf, 0.5f, -30}, {96000, Vorn::BiquadHighShelf, 1, -30}};
    for (Case const& c : cases) {
        EqualizerChannel channel(1);
        channel.Configure(c.fs, 64);
        channel.SetParameters(0, EqualizerFilterParameters(20.0f, c.q, c.dB, c.type));
        std::vector<float> const& t = channel.GetTaps();
        EXPECT_TRUE(std::fabs(t[4]) < 1.0f && std::fabs(t[3]) < 1.0f + t[4]) << c.fs << " " << c.type;
        Settle(channel);
        std::vector<float> const out = InBlocks(Noise(static_cast<std::size_t>(c.fs) / 64 * 64), 64,
                                                [&](float* o, float* i, unsigned long n) { channel.Process(o, i, n); });
        float peak = 0.0f;
        for (float v : out) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 100.0f) << c.fs << " " << c.type;
        EXPECT_TRUE(std::isfinite(peak)) << c.fs << " " << c.type;
    }
}

TEST(Equalizer, HighSectionsAtLowRatesStayStable)
{
    // 20 kHz at these rates is held just below half the rate, where a shelf's
    // poles close in on -1.
    struct Case { float fs; Vorn::BiquadFilterType type; float q, dB; };
    Case const cases[] = {{8000, Vorn::BiquadHighShelf, 3, 26}, {8000, Vorn::BiquadHighShelf, 0.7f, 25},
                          {8000, Vorn::BiquadLowShelf, 1, -30}, {8000, Vorn::BiquadHighShelf, 100, 60},
                          {11025, Vorn::BiquadLowShelf, 2, -30}};
    for (Case const& c : cases) {
        EqualizerChannel channel(1);
        channel.Configure(c.fs, 64);
        channel.SetParameters(0, EqualizerFilterParameters(20000.0f, c.q, c.dB, c.type));
        std::vector<float> const& t = channel.GetTaps();
        EXPECT_TRUE(std::fabs(t[4]) < 1.0f && std::fabs(t[3]) < 1.0f + t[4]) << c.fs << " " << c.type << " " << c.q;
        Settle(channel);
        std::vector<float> const out = InBlocks(Noise(static_cast<std::size_t>(c.fs) * 4 / 64 * 64), 64,
                                                [&](float* o, float* i, unsigned long n) { channel.Process(o, i, n); });
        float peak = 0.0f;
        for (std::size_t i = out.size() / 2; i < out.size(); ++i)
            peak = std::max(peak, std::fabs(out[i]));
        EXPECT_LT(peak, 1000.0f) << c.fs << " " << c.type << " " << c.q;
    }
}
