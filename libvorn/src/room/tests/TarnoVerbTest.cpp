// The stand-alone reverberator: configuration, the direct path's level, the
// early pattern, the late decay (RT60 measured from the energy decay curve),
// click-free parameter changes, the time-structure derivation and a Process
// that allocates nothing.
#include "room/VornTarnoVerb.h"

#include "AllocationCounter.h"
#include "geometry/VornDefaultLayouts.h"
#include "room/VornDefaultParameters.h"
#include "room/VornDelgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Vorn::TarnoVerb;
using P = Vorn::VornDefaultParameters;

constexpr float kRate = 44100.0f;
constexpr unsigned int kBlock = 64;

// A configured reverberator with its own signal vectors; only the parts whose
// gain setters have been called are heard.
struct Rig {
    Rig(unsigned int sources, unsigned int speakers, unsigned int internals, unsigned int block = kBlock)
        : verb(internals), block(block), in(sources, std::vector<float>(block)), out(speakers, std::vector<float>(block))
    {
        verb.Configure(kRate, block, sources, speakers);
        for (auto& c : in) inPtr.push_back(c.data());
        for (auto& c : out) outPtr.push_back(c.data());
    }

    // Runs frames samples (whole blocks); input(channel, frame) feeds the
    // sources; returns every output channel.
    std::vector<std::vector<float>> Run(long frames, std::function<float(unsigned, long)> const& input = {})
    {
        std::vector<std::vector<float>> result(out.size());
        for (long done = 0; done < frames; done += block) {
            for (unsigned c = 0; c < in.size(); ++c)
                for (unsigned i = 0; i < block; ++i) in[c][i] = input ? input(c, done + i) : 0.0f;
            verb.Process(outPtr.data(), inPtr.data(), block);
            for (unsigned c = 0; c < out.size(); ++c) result[c].insert(result[c].end(), out[c].begin(), out[c].end());
        }
        return result;
    }

    // Lets every glide, ramp and cross-fade finish, then forgets the signal.
    void Settle()
    {
        Run(static_cast<long>(0.3 * kRate));
        verb.Clear();
    }

    TarnoVerb verb;
    unsigned int block;
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
};

float Impulse(unsigned channel, long frame)
{
    return channel == 0 && frame == 0 ? 1.0f : 0.0f;
}

std::vector<double> EnergyOverOutputs(std::vector<std::vector<float>> const& y)
{
    std::vector<double> e(y[0].size(), 0.0);
    for (auto const& c : y)
        for (size_t i = 0; i < c.size(); ++i) e[i] += static_cast<double>(c[i]) * c[i];
    return e;
}

TEST(TarnoVerb, SupportsTwoToSixtyFourSpeakersAndTwoToSixteenInternals)
{
    struct Case { unsigned sources, speakers, internals; bool ok; };
    const Case cases[] = {
        {1, 2, 8, true},   {2, 2, 8, true},    {6, 6, 8, true},   {64, 64, 16, true}, {1, 3, 2, true},
        {1, 1, 8, false},  {0, 2, 8, false},   {65, 2, 8, false}, {1, 65, 8, false},  {1, 2, 1, false},
        {1, 2, 17, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TarnoVerb::SupportsConfiguration(c.sources, c.speakers, c.internals), c.ok)
            << c.sources << " " << c.speakers << " " << c.internals;
    EXPECT_THROW(TarnoVerb(1), std::exception);
    EXPECT_THROW(TarnoVerb(17), std::exception);
}

TEST(TarnoVerb, CountsAreFixedByTheFirstConfigure)
{
    TarnoVerb verb(8);
    EXPECT_FALSE(verb.IsInitialized());
    EXPECT_EQ(verb.GetNumInputs(), 6u);
    verb.Configure(kRate, 64, 2, 4);
    ASSERT_TRUE(verb.IsInitialized());
    verb.Configure(48000.0f, 128, 5, 7);
    EXPECT_EQ(verb.GetNumInputs(), 2u);
    EXPECT_EQ(verb.GetNumOutputs(), 4u);
    EXPECT_EQ(verb.GetSamplerate(), 48000.0f);
    EXPECT_EQ(verb.GetBuffersize(), 128u);
}

TEST(TarnoVerb, SilentUntilTheGainSettersRun)
{
    Rig rig(2, 4, 8);
    auto y = rig.Run(4096, [](unsigned, long i) { return std::sin(0.05f * static_cast<float>(i)); });
    for (auto const& c : y)
        for (float v : c) ASSERT_EQ(v, 0.0f);
}

TEST(TarnoVerb, DistanceGainsFollowTheSourcePosition)
{
    // Direct 1/d^2 and room send 1/d, the distance held within 0.3 .. 100 m.
    struct Case { Vorn::CartesianVector p; double d; };
    const Case cases[] = {{{0, 0, 0}, 0.3}, {{0, 2, 0}, 2.0}, {{3, 4, 0}, 5.0}, {{0, 0, 250}, 100.0}};
    Rig rig(1, 4, 8);
    for (const Case& c : cases) {
        rig.verb.SetSourcePosition(0, c.p);
        EXPECT_NEAR(rig.verb.GetSourceDirectGainTarget(0), 1.0 / (c.d * c.d), 1e-4 / (c.d * c.d));
        EXPECT_NEAR(rig.verb.GetSourceRoomGainTarget(0), 1.0 / c.d, 1e-5 / c.d);
    }
    rig.verb.SetSourcePosition(5, {1, 1, 1});  // beyond the sources: ignored
}

TEST(TarnoVerb, DirectSoundArrivesAtOnceWithItsLevel)
{
    // Only the direct gain is set, so only the direct path is heard: at sample
    // 0, with energy (1/d^2 * sqrt(Ns) * sqrt(1/Ni) * 10^(G/20))^2 over the
    // loudspeakers (power-normalised panning), and nothing after it.
    struct Case { unsigned sources, speakers, internals; float dist, gaindB; };
    const Case cases[] = {{1, 4, 8, 2.0f, 0.0f}, {2, 4, 8, 2.0f, -6.0f}, {1, 8, 16, 1.0f, 3.0f}, {3, 5, 4, 0.5f, 0.0f}};
    for (const Case& c : cases) {
        Rig rig(c.sources, c.speakers, c.internals);
        std::vector<Vorn::CartesianVector> layout;
        Vorn::Speakers::GetDefaultForChannels(layout, c.speakers);
        for (unsigned s = 0; s < c.sources; ++s) rig.verb.SetSourcePosition(s, layout[1] * c.dist);
        rig.verb.SetDirectGain(c.gaindB);
        rig.Settle();
        auto e = EnergyOverOutputs(rig.Run(8192, Impulse));
        const double amplitude = 1.0 / (c.dist * c.dist) * std::sqrt(double(c.sources)) *
                                 std::sqrt(1.0 / c.internals) * std::pow(10.0, c.gaindB / 20.0);
        EXPECT_NEAR(std::sqrt(e[0]), amplitude, 1e-4 * amplitude) << c.sources << " " << c.speakers;
        for (size_t i = 1; i < e.size(); ++i) ASSERT_LT(e[i], 1e-14) << i;
    }
}

TEST(TarnoVerb, TwoOutputsAreEars)
{
    // Binaural direct path: a source to one side is louder at that ear, a
    // source in front is heard equally at both.
    struct Case { Vorn::CartesianVector p; double minRatiodB, maxRatiodB; };
    const Case cases[] = {{{2, 0, 0}, 3.0, 60.0}, {{-2, 0, 0}, -60.0, -3.0}, {{0, 2, 0}, -0.5, 0.5}};
    for (const Case& c : cases) {
        Rig rig(1, 2, 8);
        rig.verb.SetSourcePosition(0, c.p);
        rig.verb.SetDirectGain(0.0f);
        rig.Settle();
        auto y = rig.Run(4096, Impulse);
        double left = 0, right = 0;
        for (size_t i = 0; i < y[0].size(); ++i) {
            left += double(y[0][i]) * y[0][i];
            right += double(y[1][i]) * y[1][i];
        }
        ASSERT_GT(left + right, 0.0);
        const double ratio = 10.0 * std::log10(right / left);
        EXPECT_GT(ratio, c.minRatiodB) << c.p.x;
        EXPECT_LT(ratio, c.maxRatiodB) << c.p.x;
    }
}

TEST(TarnoVerb, EarlyPairSpreadsByTheEarlyWidth)
{
    // Four loudspeakers 90 degrees apart and a source on loudspeaker 1: with
    // no width both early inputs sit on it; with 180 degrees they sit 90
    // degrees either side, on loudspeakers 0 and 2.
    struct Case { float width; std::vector<int> heard; };
    const Case cases[] = {{0.0f, {1}}, {180.0f, {0, 2}}};
    for (const Case& c : cases) {
        Rig rig(1, 4, 8);
        std::vector<Vorn::CartesianVector> layout;
        Vorn::Speakers::GetDefaultForChannels(layout, 4);
        rig.verb.SetSourcePosition(0, layout[1] * 2.0f);
        rig.verb.SetEarlyWidth(c.width);  // re-applies the stored position
        rig.verb.SetEarlyGain(0.0f);
        rig.Settle();
        auto y = rig.Run(8192, Impulse);
        double total = 0;
        std::vector<double> e(4, 0.0);
        for (int k = 0; k < 4; ++k) {
            for (float v : y[k]) e[k] += double(v) * v;
            total += e[k];
        }
        ASSERT_GT(total, 0.0);
        for (int k = 0; k < 4; ++k) {
            const bool heard = std::find(c.heard.begin(), c.heard.end(), k) != c.heard.end();
            if (heard) {
                EXPECT_GT(e[k] / total, 0.4 / c.heard.size()) << c.width << " speaker " << k;
            } else {
                EXPECT_LT(e[k] / total, 1e-6) << c.width << " speaker " << k;
            }
        }
    }
}

TEST(TarnoVerb, EarlyReflectionsLieBetweenEarlyStartAndEnd)
{
    // Only the early gain: the taps arrive between the early start and end
    // (the room send and the shelves add no delay), one per internal channel.
    struct Case { unsigned internals; float start, end; };
    const Case cases[] = {{8, 22.22f, 39.71f}, {4, 10.0f, 60.0f}, {16, 5.0f, 15.0f}, {8, 150.0f, 200.0f}};
    for (const Case& c : cases) {
        Rig rig(1, 4, c.internals);
        rig.verb.SetSourcePosition(0, {0, 1, 0});
        rig.verb.SetEarlyStart(c.start);
        rig.verb.SetEarlyEnd(c.end);
        rig.verb.SetEarlyGain(0.0f);
        rig.Settle();
        auto e = EnergyOverOutputs(rig.Run(16384, Impulse));
        // Out-of-range times are held at 1 .. 120 ms.
        const float start = std::min(c.start, P::MaxEarlyStart);
        // The generator keeps a narrowest span between its bounds.
        const float end = std::max(std::min(c.end, P::MaxEarlyEnd), start + Vorn::Delgen::MinSpan);
        long first = -1, last = -1, taps = 0;
        for (size_t i = 0; i < e.size(); ++i) {
            if (e[i] > 1e-12) {
                if (first < 0) first = static_cast<long>(i);
                last = static_cast<long>(i);
                ++taps;
            }
        }
        ASSERT_GE(first, 0);
        EXPECT_NEAR(first, start * kRate / 1000.0f, 2.0) << c.start;
        EXPECT_NEAR(last, end * kRate / 1000.0f, 2.0) << c.end;
        EXPECT_LE(taps, static_cast<long>(c.internals)) << c.start;
        EXPECT_GE(taps, 2);
    }
}

// Decay time from the backward-integrated energy (Schroeder), fitted between
// -5 and -25 dB and extrapolated to 60 dB.
double MeasureRT60(std::vector<double> const& e, double rate)
{
    std::vector<double> edc(e.size());
    double acc = 0.0;
    for (size_t i = e.size(); i-- > 0;) edc[i] = (acc += e[i]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    long n = 0;
    for (size_t i = 0; i < edc.size(); ++i) {
        const double dB = 10.0 * std::log10(edc[i] / edc[0]);
        if (dB > -5.0 || dB < -25.0) continue;
        const double t = static_cast<double>(i) / rate;
        sx += t; sy += dB; sxx += t * t; sxy += t * dB; ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

TEST(TarnoVerb, LateReverberationDecaysAtTheSetTime)
{
    struct Case { float decay; unsigned internals; };
    const Case cases[] = {{0.5f, 8}, {1.0f, 8}, {1.5f, 16}};
    for (const Case& c : cases) {
        Rig rig(1, 4, c.internals, 256);
        rig.verb.SetSourcePosition(0, {0, 1, 0});
        rig.verb.SetDecayTime(c.decay);
        rig.verb.SetRelativeDecayHigh(1.0f);
        rig.verb.UseAirAbsorption(false);
        rig.verb.SetReverbStart(P::DefaultReverbStart);
        rig.verb.SetReverbGain(0.0f);
        rig.Settle();
        auto e = EnergyOverOutputs(rig.Run(static_cast<long>(2.0 * c.decay * kRate), Impulse));
        const double rt = MeasureRT60(e, kRate);
        ::testing::Test::RecordProperty("rt60_" + std::to_string(c.decay) + "_" + std::to_string(c.internals),
                                        std::to_string(rt));
        EXPECT_NEAR(rt, c.decay, 0.06 * c.decay) << c.decay << " s, " << c.internals << " lines";
    }
}

TEST(TarnoVerb, ClearSilencesEveryTailAtOnce)
{
    Rig rig(1, 4, 8);
    rig.verb.SetSourcePosition(0, {0, 1, 0});
    rig.verb.SetEarlyGain(0.0f);
    rig.verb.SetClusterGain(0.0f);
    rig.verb.SetReverbGain(0.0f);
    rig.Settle();
    auto e = EnergyOverOutputs(rig.Run(2048, Impulse));
    EXPECT_GT(std::accumulate(e.begin() + 1000, e.end(), 0.0), 1e-6);
    rig.verb.Clear();
    for (auto const& c : rig.Run(8192))
        for (float v : c) ASSERT_EQ(v, 0.0f);
}

TEST(TarnoVerb, ParameterChangesDoNotClick)
{
    // A constant input through the direct path: every change must spread the
    // level difference over many small steps.
    struct Case { const char* name; std::function<void(TarnoVerb&)> change; double maxStepShare; };
    const Case cases[] = {
        {"direct gain", [](TarnoVerb& v) { v.SetDirectGain(-12.0f); }, 0.02},
        {"distance", [](TarnoVerb& v) { v.SetSourcePosition(0, {0, 3, 0}); }, 0.06},
        {"direct shelf", [](TarnoVerb& v) { v.SetDirectGainLow(-20.0f); }, 0.01},
        {"direct record", [](TarnoVerb& v) { v.SetDirectParameters({-6, -10, 0, 0, 177, 5657}); }, 0.02},
    };
    for (const Case& c : cases) {
        Rig rig(1, 4, 8);
        rig.verb.SetSourcePosition(0, {0, 1, 0});
        rig.verb.SetDirectGain(0.0f);
        auto dc = [](unsigned, long) { return 1.0f; };
        rig.Run(static_cast<long>(0.5 * kRate), dc);
        c.change(rig.verb);
        auto y = rig.Run(static_cast<long>(0.5 * kRate), dc);
        // The loudest output carries the level.
        size_t loud = 0;
        for (size_t k = 0; k < y.size(); ++k)
            if (std::fabs(y[k][0]) > std::fabs(y[loud][0])) loud = k;
        const auto& s = y[loud];
        const double total = std::fabs(s.back() - s.front());
        ASSERT_GT(total, 0.01 * std::fabs(s.front())) << c.name;
        double maxStep = 0.0;
        for (size_t i = 1; i < s.size(); ++i) maxStep = std::max(maxStep, double(std::fabs(s[i] - s[i - 1])));
        EXPECT_LT(maxStep, c.maxStepShare * total) << c.name;
    }
}

// New early and cluster spans glide the taps; where a glide ends inside a
// long block it must end there too, so the host's vector size does not
// change what is heard (nearest early taps were read samples off until the
// block's end).
TEST(TarnoVerb, TimeStructureGlidesGiveTheSameOutputAtEveryBlockSize)
{
    const long longest = 4096;
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> noise(6 * longest);
    for (float& v : noise) v = uniform(gen);
    auto run = [&](unsigned int block) {
        Rig rig(1, 4, 8, block);
        rig.verb.SetSourcePosition(0, {0, 1, 0});
        rig.verb.SetDirectGain(0.0f);
        rig.verb.SetEarlyGain(0.0f);
        rig.verb.SetClusterGain(0.0f);
        rig.verb.SetReverbGain(0.0f);
        rig.Settle();
        long at = 0;
        auto played = [&](unsigned, long frame) { return noise[static_cast<size_t>(at + frame)]; };
        auto y = rig.Run(2 * longest, played);
        rig.verb.SetEarlyStart(1.0f);
        rig.verb.SetEarlyEnd(120.0f);
        rig.verb.SetClusterEnd(300.0f);
        at = 2 * longest;
        auto z = rig.Run(4 * longest, played);
        for (size_t k = 0; k < y.size(); ++k) y[k].insert(y[k].end(), z[k].begin(), z[k].end());
        return y;
    };
    const auto reference = run(static_cast<unsigned int>(longest));
    for (unsigned int block : {1u, 64u, 512u}) {
        const auto y = run(block);
        for (size_t k = 0; k < y.size(); ++k)
            for (size_t i = 0; i < y[k].size(); ++i)
                ASSERT_NEAR(y[k][i], reference[k][i], 1e-3f) << "block " << block << ", output " << k << ", frame " << i;
    }
}

// Once the ramps have settled, the block length changes nothing: blocks that
// are not a multiple of the vector width (their last frames take the narrow
// and the scalar paths) against single frames, at the ears and on loudspeakers.
TEST(TarnoVerb, SettledOutputIsTheSameAtEveryBlockSize)
{
    struct Case {
        unsigned int sources, speakers;
    };
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    long const frames = 3600;
    std::vector<float> noise(2 * frames);
    for (float& v : noise) v = uniform(gen);
    for (Case const c : {Case{2, 2}, Case{1, 4}}) {
        auto run = [&](unsigned int block) {
            Rig rig(c.sources, c.speakers, 8, block);
            rig.verb.SetDirectGain(-1.0f);
            rig.verb.SetEarlyGain(0.0f);
            rig.verb.SetClusterGain(-2.0f);
            rig.verb.SetReverbGain(0.0f);
            rig.Settle();
            return rig.Run(frames, [&](unsigned ch, long frame) { return noise[static_cast<size_t>(ch * frames + frame)]; });
        };
        auto const reference = run(1);
        for (unsigned int block : {36u, 100u}) {
            auto const y = run(block);
            for (size_t k = 0; k < y.size(); ++k)
                for (size_t i = 0; i < y[k].size(); ++i)
                    ASSERT_NEAR(y[k][i], reference[k][i], 1e-4f)
                        << c.speakers << " outputs, block " << block << ", output " << k << ", frame " << i;
        }
    }
}

// A low tone through the early reflections alone: a new shape or span of the
// early part re-weights and moves the taps, which must glide; a later start
// must not grow (and so clear) the early line.
TEST(TarnoVerb, EarlyChangesDoNotClick)
{
    struct Case { const char* name; std::function<void(TarnoVerb&)> change; };
    const Case cases[] = {
        {"shape", [](TarnoVerb& v) { v.SetEarlyShape(1.0f); }},
        {"start", [](TarnoVerb& v) { v.SetEarlyStart(100.0f); }},
        {"weights turned over", [](TarnoVerb& v) {
             std::vector<float> w = v.GetEarlyGains();
             for (float& x : w) x = -x;
             v.SetEarlyGains(w.data());
         }},
    };
    for (const Case& c : cases) {
        Rig rig(1, 4, 8);
        rig.verb.SetSourcePosition(0, {0, 1, 0});
        rig.verb.SetEarlyGain(0.0f);
        long played = 0;  // Run counts its frames from 0: the tone keeps its own clock
        auto tone = [&](unsigned, long) { return 0.5f * std::sin(2.0f * 3.14159265f * 100.0f * (played++) / kRate); };
        auto largestStep = [](std::vector<std::vector<float>> const& y, size_t from, size_t to) {
            float m = 0.0f;
            for (auto const& ch : y)
                for (size_t i = std::max<size_t>(from, 1); i < to; ++i) m = std::max(m, std::fabs(ch[i] - ch[i - 1]));
            return m;
        };
        auto y = rig.Run(static_cast<long>(0.5 * kRate), tone);
        const float before = largestStep(y, y[0].size() / 2, y[0].size());
        std::vector<float> last;
        for (auto const& ch : y) last.push_back(ch.back());
        c.change(rig.verb);
        y = rig.Run(static_cast<long>(0.6 * kRate), tone);
        // The step across the change counts too.
        for (size_t k = 0; k < y.size(); ++k) y[k].insert(y[k].begin(), last[k]);
        // The steps of the new level once every glide and tap has settled.
        const float settled = largestStep(y, y[0].size() * 3 / 4, y[0].size());
        const float around = largestStep(y, 0, y[0].size() / 4);
        EXPECT_LT(around, 1.5f * std::max(before, settled)) << c.name;
    }
}

// A shelf turned down while noise plays, its corners low (poles next to 1):
// the fade must not ring louder than the sound before it.
TEST(TarnoVerb, ShelfLevelChangesAtLowCornersDoNotBurst)
{
    Rig rig(1, 4, 8);
    rig.verb.SetSourcePosition(0, {0, 1, 0});
    rig.verb.SetDirectGain(0.0f);
    rig.verb.SetDirectParameters({0, 0, 0, 0, 20, 20});
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    auto input = [&](unsigned, long) { return noise(random); };
    auto peakOf = [](std::vector<std::vector<float>> const& y) {
        float peak = 0.0f;
        for (auto const& c : y)
            for (float v : c) peak = std::max(peak, std::fabs(v));
        return peak;
    };
    const float before = peakOf(rig.Run(static_cast<long>(0.5 * kRate), input));
    rig.verb.SetDirectParameters({0, -30, -30, -30, 20, 20});
    const float after = peakOf(rig.Run(static_cast<long>(0.5 * kRate), input));
    EXPECT_LT(after, 1.05f * before);
}

TEST(TarnoVerb, GainRampsReachTheirTargetInAHundredMilliseconds)
{
    Rig rig(1, 4, 8);
    rig.verb.SetSourcePosition(0, {0, 1, 0});
    rig.verb.SetDirectGain(-6.0f);
    auto dc = [](unsigned, long) { return 1.0f; };
    auto y = rig.Run(static_cast<long>(0.2 * kRate), dc);
    const float target = std::pow(10.0f, -6.0f / 20.0f) * std::sqrt(1.0f / 8.0f);
    double level = 0;  // power over the outputs at one frame
    auto at = [&](long i) { double e = 0; for (auto& c : y) e += double(c[i]) * c[i]; return std::sqrt(e); };
    level = at(static_cast<long>(0.101 * kRate));
    EXPECT_NEAR(level, target, 2e-3 * target);
    EXPECT_LT(at(static_cast<long>(0.05 * kRate)), 0.7 * target);
    EXPECT_NEAR(rig.verb.GetDirectGainTarget(), 0.501187f, 1e-5f);
}

TEST(TarnoVerb, StageDelaysAreDifferencesOfTheTimeStructure)
{
    // Expected delays from an independent generator given the derived bounds.
    struct Case { unsigned internals; float es, ee, cs, ce, rs, density; float eLo, eHi, cLo, cHi, lMin; };
    const Case cases[] = {
        {8, 22.22f, 39.71f, 42.47f, 105.64f, 95.37f, 0.86f, 22.22f, 39.71f, 20.25f, 65.93f, 52.9f},
        // Early start 150 is used as 120, yet 150 enters the cluster difference.
        {8, 150.0f, 160.0f, 200.0f, 300.0f, 260.0f, 1.0f, 120.0f, 120.0f, 50.0f, 140.0f, 60.0f},
        // Cluster start equal to early start: 1 ms, not 0. Reverb start below
        // cluster start: minimum 0, then the network's own 64-sample floor.
        {12, 30.0f, 50.0f, 30.0f, 40.0f, 20.0f, 0.5f, 30.0f, 50.0f, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Rig rig(1, 4, c.internals);
        rig.verb.SetEarlyStart(c.es);
        rig.verb.SetEarlyEnd(c.ee);
        rig.verb.SetClusterStart(c.cs);
        rig.verb.SetClusterEnd(c.ce);
        rig.verb.SetReverbStart(c.rs);
        rig.verb.SetReverbModalDensity(c.density);
        std::vector<float> got(c.internals);

        Vorn::Delgen early(c.internals, 20, 40, 0.5f);
        const float* want = early.SetMinMax(c.eLo, c.eHi, 0.5f);
        rig.verb.GetEarlyDelays(got.data());
        for (unsigned i = 0; i < c.internals; ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << "early " << i;

        Vorn::Delgen cluster(c.internals, 20, 40, 0.5f);
        want = cluster.SetMinMax(c.cLo, c.cHi, 0.5f);
        rig.verb.GetClusterDelays(got.data());
        for (unsigned i = 0; i < c.internals; ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << "cluster " << i;

        const float floor = 64000.0f / kRate;
        Vorn::Delgen late(c.internals, 20, 40, 0.5f);
        want = late.SetMinSum(std::max(c.lMin, floor), c.density * 1000.0f, c.internals < 9 ? 0.5f : 0.3f);
        rig.verb.GetReverbDelays(got.data());
        for (unsigned i = 0; i < c.internals; ++i)
            EXPECT_NEAR(got[i], std::clamp(want[i], floor, 1500.0f), 0.05f) << "late " << i;
    }
}

TEST(TarnoVerb, ElevationMovesEverySourceKeepingItsDistance)
{
    Rig rig(2, 4, 8);
    rig.verb.SetSourcePosition(0, {0, 2, 0});
    rig.verb.SetSourcePosition(1, {3, 0, 4});
    rig.verb.SetElevation(90.0f);
    for (unsigned i = 0; i < 2; ++i) {
        const auto& p = rig.verb.GetSourcePosition(i);
        EXPECT_NEAR(std::hypot(p.x, p.y), 0.0f, 1e-5f);
        EXPECT_NEAR(p.z, i == 0 ? 2.0f : 5.0f, 1e-5f);
    }
}

TEST(TarnoVerb, ProcessAllocatesNothing)
{
    for (unsigned speakers : {2u, 6u}) {
        Rig rig(3, speakers, 8, 256);
        rig.verb.SetDirectGain(0);
        rig.verb.SetEarlyGain(0);
        rig.verb.SetClusterGain(0);
        rig.verb.SetReverbGain(0);
        std::vector<std::vector<float>> in(3, std::vector<float>(1024, 0.25f)), out(speakers, std::vector<float>(1024));
        std::vector<float*> ip, op;
        for (auto& c : in) ip.push_back(c.data());
        for (auto& c : out) op.push_back(c.data());
        vorntest::AllocationScope scope;
        for (unsigned long n : {256ul, 1ul, 64ul, 100ul, 1024ul, 255ul})
            rig.verb.Process(op.data(), ip.data(), n);
        EXPECT_EQ(scope.Count(), 0u) << speakers;
    }
}


TEST(TarnoVerb, PrecomputedEarlyGainsMatchTheEarlyUpdate)
{
    // The owner's hand-over computes the weights off the audio thread; they
    // must be the ones the early update would have made.
    struct Case { float start, end, distr, shape; };
    const Case cases[] = {{22.22f, 39.71f, 0.5f, 0.5f}, {5.0f, 110.0f, 0.2f, 0.0f}, {150.0f, 10.0f, 0.9f, 1.0f}};
    for (const Case& c : cases) {
        Rig rig(1, 4, 8);
        rig.verb.SetEarlyStart(c.start);
        rig.verb.SetEarlyEnd(c.end);
        rig.verb.SetEarlyDistribution(c.distr);
        rig.verb.SetEarlyShape(c.shape);
        std::vector<float> want;
        rig.verb.ComputeEarlyGains(c.start, c.end, c.distr, c.shape, want);
        ASSERT_EQ(want.size(), 8u);
        for (unsigned i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(rig.verb.GetEarlyGains()[i], want[i]) << c.start << " " << i;

        // With external weights the early update keeps them and allocates nothing.
        rig.verb.UseExternalEarlyGains(true);
        const std::vector<float> given(8, 0.25f);
        vorntest::AllocationScope scope;
        rig.verb.SetEarlyGains(given.data());
        rig.verb.SetEarlyStart(c.start + 1.0f);
        rig.verb.SetEarlyShape(0.3f);
        EXPECT_EQ(scope.Count(), 0u);
        EXPECT_EQ(rig.verb.GetEarlyGains(), given);
    }
}

}  // namespace
