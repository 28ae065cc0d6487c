// What the spectral plug-ins sound like where one behaviour is shared by several of them,
// each checked over one table: a held, frozen or averaged steady tone stays steady, and
// the plug-ins that start as soon as enough is buffered pass their input gap-free and at
// one latency whatever the host's block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bordakin.h"
#include "Dervalon.h"
#include "Dovrenta.h"
#include "Envarlo.h"
#include "Havrindo.h"
#include "Kelmbrit.h"
#include "Lumaquet.h"
#include "Marvolen.h"
#include "Nuvastor.h"
#include "Orvenail.h"
#include "Tollibar.h"
#include "Yolderan.h"
// after the plug-ins, which bring the frame's declarations
#include "PluginChecks.h"

namespace {

using namespace spectraltest;
constexpr double kRate = 44100.0;

// Runs one plug-in, set up by `setup`, over x in blocks.
template <class E>
std::function<void(std::vector<float>&, UInt32)> Runner(std::function<void(PluginHarness<E>&)> setup)
{
    return [setup](std::vector<float>& x, UInt32 block) {
        PluginHarness<E> h(kRate, 1, 65536);
        setup(h);
        h.Run(x, block);
    };
}

// The largest magnitude of y over [from, to).
double PeakOf(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double peak = 0;
    for (std::size_t n = from; n < to; ++n) peak = std::max(peak, double(std::fabs(y[n])));
    return peak;
}

// Lumaquet on one thread started by a -40 dB threshold and held for ten seconds,
// pulsed at pulseHz (0: not pulsed) down to pulseDb.
void HoldOneLumaquetThread(PluginHarness<Lumaquet>& h, float pulseHz, float pulseDb)
{
    h.Set(Lumaquet::kFFTSize, 2);
    h.Set(Lumaquet::kStabilityLength, 0.1f);
    h.Set(Lumaquet::kGateHoldOutLength, 10.0f);
    h.Set(Lumaquet::kNumThreads, 1);
    h.Set(Lumaquet::kThreadLife, 10.0f);
    h.Set(Lumaquet::kHoldLength, 10.0f);
    h.Set(Lumaquet::kHoldLengthVar, 0);
    h.Set(Lumaquet::kFadeInOutPercent, 0);
    h.Set(Lumaquet::kPulseFrequency, pulseHz);
    if (pulseHz > 0) h.Set(Lumaquet::kPulseGain, pulseDb);
    h.Set(Lumaquet::kRandomizePhases, 0);
    h.Set(Lumaquet::kThreshold, -40);
}

// Ripple in dB of the envelope: the largest over the smallest peak of chunks.
double RippleDb(const std::vector<float>& y, std::size_t from, std::size_t to, std::size_t chunk)
{
    double lo = 1e30, hi = 0;
    for (std::size_t at = from; at + chunk <= to; at += chunk) {
        const double peak = PeakOf(y, at, at + chunk);
        lo = std::min(lo, peak);
        hi = std::max(hi, peak);
    }
    return 20.0 * std::log10(hi / std::max(lo, 1e-30));
}

struct HeldCase {
    const char* name;
    std::function<void(std::vector<float>&, UInt32)> run;
    uint32_t N;
    double stopSeconds;   // the tone stops here (0: it goes on)
    double fromSeconds;   // the measured stretch
    double levelDb;       // expected level of the steady tone against the input, or NAN
};

TEST(SpectralSound, HeldFrozenAndAveragedTonesStaySteady)
{
    // A bin-centred tone of -6 dBFS; each plug-in holds, freezes or averages its spectrum
    // over hops. The output over a second must be a steady tone: under 1 dB of ripple.
    const HeldCase cases[] = {
        {"Yolderan freeze", Runner<Yolderan>([](auto& h) {
             h.Set(Yolderan::kFreezeFactor, 100);
             h.Set(Yolderan::kRandomizePhases, 0);
         }),
         2048, 1.0, 2.0, NAN},
        {"Bordakin held partial", Runner<Bordakin>([](auto& h) {
             h.Set(Bordakin::kFFTSize, 2);
             h.Set(Bordakin::kSilenceFirst, 0);
             h.Set(Bordakin::kRandomizePhases, 0);
             h.Set(Bordakin::kThreshold, -7.0f);
             h.Set(Bordakin::kFadeInLength, 0);
             h.Set(Bordakin::kHoldLength, 10);
             h.Set(Bordakin::kHoldVariance, 0);
             h.Set(Bordakin::kDecay, 100);
         }),
         2048, 1.0, 2.0, NAN},
        {"Lumaquet thread hold", Runner<Lumaquet>([](auto& h) { HoldOneLumaquetThread(h, 0, 0); }),
         2048, 1.0, 2.0, NAN},
        {"Dovrenta average of 20 hops", Runner<Dovrenta>([](auto& h) {
             h.Set(Dovrenta::kNumFrames, 20);
             h.Set(Dovrenta::kRandomizePhases, 0);
         }),
         2048, 0.0, 1.0, 0.0},
        {"Havrindo blur", Runner<Havrindo>([](auto& h) {
             h.Set(Havrindo::kBlurAmount, 50);  // a one-pole over hops of 0.875: settled within the first second
             h.Set(Havrindo::kBlurVar, 0);
             h.Set(Havrindo::kRandomizePhases, 0);
         }),
         2048, 0.0, 1.0, 0.0},
    };
    for (const HeldCase& c : cases) {
        const double hz = 93 * kRate / c.N;
        std::vector<float> x = Sine(hz, kRate, std::size_t(kRate * 3.5), 0.5f);
        if (c.stopSeconds > 0) std::fill(x.begin() + std::size_t(c.stopSeconds * kRate), x.end(), 0.0f);
        c.run(x, 512);
        const std::size_t from = std::size_t(c.fromSeconds * kRate), to = from + std::size_t(kRate);
        const double ripple = RippleDb(x, from, to, 1024);
        EXPECT_LT(ripple, 1.0) << c.name;
        const double peak = PeakOf(x, from, to);
        EXPECT_GT(peak, 0.05) << c.name << ": the tone is heard";
        if (!std::isnan(c.levelDb)) {
            EXPECT_NEAR(20.0 * std::log10(peak / 0.5), c.levelDb, 0.5) << c.name;
        }
        RecordProperty(std::string(c.name) + " ripple dB", std::to_string(ripple));
    }
}

TEST(SpectralSound, ThresholdsInDBPassSinesAboveThatLevelInDBFS)
{
    // A bin-centred tone 2 dB above a threshold of T dB is heard, 2 dB below it is not
    // (Bordakin gates and holds partials above it, Lumaquet starts a thread on it).
    struct Case {
        const char* name;
        std::function<std::function<void(std::vector<float>&, UInt32)>(float)> make;
    } cases[] = {
        {"Bordakin", [](float T) {
             return Runner<Bordakin>([T](auto& h) {
                 h.Set(Bordakin::kFFTSize, 2);
                 h.Set(Bordakin::kSilenceFirst, 0);
                 h.Set(Bordakin::kRandomizePhases, 0);
                 h.Set(Bordakin::kZeroPartials, 1);
                 h.Set(Bordakin::kGateType, 0);
                 h.Set(Bordakin::kFadeInLength, 0);
                 h.Set(Bordakin::kHoldLength, 10);
                 h.Set(Bordakin::kHoldVariance, 0);
                 h.Set(Bordakin::kDecay, 100);
                 h.Set(Bordakin::kThreshold, T);
             });
         }},
        {"Lumaquet", [](float T) {
             return Runner<Lumaquet>([T](auto& h) {
                 h.Set(Lumaquet::kFFTSize, 2);
                 h.Set(Lumaquet::kStabilityLength, 0.1f);
                 h.Set(Lumaquet::kRandomizePhases, 0);
                 h.Set(Lumaquet::kThreshold, T);
             });
         }},
    };
    for (const Case& c : cases) {
        for (float T : {-20.0f, -40.0f, -60.0f}) {
            for (float offset : {2.0f, -2.0f}) {
                const float amplitude = float(std::pow(10.0, (T + offset) / 20.0));
                std::vector<float> x = Sine(93 * kRate / 2048, kRate, std::size_t(kRate * 2), amplitude);
                c.make(T)(x, 512);
                const double peak = PeakOf(x, x.size() / 2, x.size());
                if (offset > 0)
                    EXPECT_GT(peak, 0.3 * amplitude) << c.name << " at " << T << " dB";
                else
                    EXPECT_LT(peak, 1e-3 * amplitude) << c.name << " at " << T << " dB";
            }
        }
    }
}

TEST(SpectralSound, LumaquetsPulseGainIsTheLevelOfEveryOtherHalfPeriodInAmplitudeDB)
{
    // One held thread pulsed at 1 Hz: half-periods of 21 hops alternate between the held
    // level and the pulse gain, so the envelope swings by the gain in dB.
    for (float pulseDb : {-6.0f, -20.0f}) {
        std::vector<float> x = Sine(93 * kRate / 2048, kRate, std::size_t(kRate * 5), 0.5f);
        std::fill(x.begin() + std::size_t(kRate), x.end(), 0.0f);
        Runner<Lumaquet>([pulseDb](auto& h) { HoldOneLumaquetThread(h, 1.0f, pulseDb); })(x, 512);
        // The plateaus: the 10th and 90th percentiles of the chunk peaks (transitions between
        // them last a few hops).
        std::vector<double> peaks;
        for (std::size_t at = std::size_t(2 * kRate); at + 1024 <= std::size_t(4 * kRate); at += 1024) {
            peaks.push_back(PeakOf(x, at, at + 1024));
        }
        std::sort(peaks.begin(), peaks.end());
        const double low = peaks[peaks.size() / 10], high = peaks[peaks.size() * 9 / 10];
        EXPECT_NEAR(20.0 * std::log10(low / high), pulseDb, 0.3) << pulseDb;
    }
}

// The input back at one latency at most maxLag: the null in dB over everything after the
// start-up, the lag found on a short probe.
double OneLatencyNullDb(const std::vector<float>& x, const std::vector<float>& y, std::size_t maxLag)
{
    const std::size_t probe = maxLag + 2048;
    std::size_t lag = 0;
    double best = 1e30;
    for (std::size_t L = 0; L <= maxLag; ++L) {
        double e = 0;
        for (std::size_t n = probe; n < probe + 64; ++n) e += std::fabs(y[n] - x[n - L]);
        if (e < best) best = e, lag = L;
    }
    return NullDb(y, x, lag, probe, y.size());
}

TEST(SpectralSound, PluginsThatStartWhenEnoughIsBufferedPassEveryBlockSizeGapFree)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<float>&, UInt32)> run;
    } cases[] = {
        {"Nuvastor dry", Runner<Nuvastor>([](auto& h) {
             h.Set(Nuvastor::kWetDryMix, 0);
             h.Set(Nuvastor::kFFTSize, 2);
         })},
        {"Envarlo no shift", Runner<Envarlo>([](auto& h) {
             h.Set(Envarlo::kUseShiftBins, 1);
             h.Set(Envarlo::kShiftBins, 0);
             h.Set(Envarlo::kFeedback, 0);
         })},
        {"Dervalon dry", Runner<Dervalon>([](auto& h) {
             h.Set(Dervalon::kNumPartials, 0);
             h.Set(Dervalon::kWetDryMix, 0);
             h.Set(Dervalon::kFFTSize, 2);
         })},
    };
    for (const Case& c : cases) {
        for (UInt32 block : {1u, 441u, 1100u, 1537u, 2100u, 3000u, 65536u}) {
            const std::size_t length = std::max<std::size_t>(6 * std::size_t(block), 40000) / block * block;
            const std::vector<float> x = Noise(length, block);
            std::vector<float> y = x;
            c.run(y, block);
            EXPECT_LT(OneLatencyNullDb(x, y, std::max<std::size_t>(2 * block, 8192)), -80.0)
                << c.name << ", blocks of " << block;
        }
    }
}


// Runs one plug-in over the chunks in turn, setting its feedback before each.
template <class E>
std::function<void(std::vector<std::vector<float>>&, const std::vector<float>&)> FeedbackRunner(AudioUnitParameterID id)
{
    return [id](std::vector<std::vector<float>>& chunks, const std::vector<float>& feedback) {
        PluginHarness<E> h(kRate, 1, 4096);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            h.Set(id, feedback[i]);
            h.Run(chunks[i], 512);
        }
    };
}

TEST(SpectralSound, FeedbackRaisedAgainStartsFromAnEmptyLoop)
{
    // Loud input with feedback, then feedback off and the input silent for a while:
    // raising the feedback again in the silence must not bring back what the loop held.
    struct Case {
        const char* name;
        std::function<void(std::vector<std::vector<float>>&, const std::vector<float>&)> run;
    } cases[] = {
        {"Marvolen", FeedbackRunner<Marvolen>(Marvolen::kFeedback)},
        {"Dervalon", FeedbackRunner<Dervalon>(Dervalon::kFeedback)},
        {"Envarlo", FeedbackRunner<Envarlo>(Envarlo::kFeedback)},
        {"Tollibar", FeedbackRunner<Tollibar>(Tollibar::kFeedback)},
        {"Kelmbrit", FeedbackRunner<Kelmbrit>(Kelmbrit::kFeedback)},
        {"Orvenail", FeedbackRunner<Orvenail>(Orvenail::kFeedback)},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<float>> chunks = {Noise(88064, 3), Noise(44032, 4), std::vector<float>(6 * 44032, 0.0f),
                                                  std::vector<float>(88064, 0.0f)};
        c.run(chunks, {90, 0, 0, 90});
        EXPECT_GT(PeakOf(chunks[0], 0, chunks[0].size()), 0.05) << c.name;
        EXPECT_EQ(PeakOf(chunks[2], 4 * 44032, chunks[2].size()), 0.0) << c.name;  // its own delays over
        EXPECT_EQ(PeakOf(chunks[3], 0, chunks[3].size()), 0.0) << c.name;
    }
}

}  // namespace
