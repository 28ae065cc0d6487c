#pragma once
// The extremes sweep of the shared checks, for plug-ins with a setting whose level is
// meant to be far above the input's (a product of spectra, a gain that grows along a
// chain): those parameters are checked for finite output alone, as is the setting with
// every parameter at its maximum.
#include <algorithm>
#include <initializer_list>

#include "PluginChecks.h"

namespace spectraltest {

template <class Effect>
void ExpectFiniteAtExtremesExcept(AudioUnitParameterID fftSizeId, std::initializer_list<AudioUnitParameterID> unbounded,
                                  std::size_t samples = 40000)
{
    const UInt32 count = Effect::kNumberOfParameters;
    const phasevocoder::ParameterSpec* table = Effect::kParameters;
    auto isUnbounded = [&](UInt32 id) { return std::find(unbounded.begin(), unbounded.end(), id) != unbounded.end(); };
    std::vector<float> input = Noise(samples, 7, 0.9f);
    for (std::size_t i = samples / 3; i < samples / 3 + 2048 && i < samples; ++i) input[i] = (i & 1) ? 1.0f : -1.0f;
    for (int setting = -4; setting < int(count) * 2; ++setting) {
        PluginHarness<Effect> h(44100.0, 1, 4096);
        // -4 and -3: everything at its minimum or maximum, the unbounded ones included
        // (finite only); -2 and -1: the same without them; then one parameter at a time.
        const bool all = setting < 0, withUnbounded = setting < -2;
        const bool allMin = setting == -4 || setting == -2;
        for (UInt32 id = 0; id < count; ++id) {
            if (id == fftSizeId) continue;
            const bool mine = setting >= 0 && UInt32(setting / 2) == id;
            if (!all && !mine) continue;
            if (all && !withUnbounded && isUnbounded(id)) continue;
            const bool toMin = all ? allMin : setting % 2 == 0;
            h.Set(id, toMin ? table[id].minValue : table[id].maxValue);
        }
        if (fftSizeId != phasevocoder::kNoParameter)
            h.Set(fftSizeId, setting == int(2 * fftSizeId + 1) ? 7.0f : 0.0f);
        std::vector<float> x = input;
        h.Run(x, 512);
        ASSERT_TRUE(AllFinite(x)) << "setting " << setting;
        // Everything at its maximum (the output gain and feedback included) may be far
        // louder than the input; one extreme at a time stays within bounds.
        const bool bounded = setting >= 0 ? !isUnbounded(UInt32(setting / 2)) : allMin && !withUnbounded;
        if (!bounded) continue;
        float peak = 0;
        for (float v : x) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 1e4f) << "setting " << setting;
    }
}

}  // namespace spectraltest

namespace spectraltest {

// Replaces a test file by a steady mono tone (for plug-ins that wait for a stable
// spectrum before they make any sound).
inline void WriteSteadyTone(const std::string& path, double seconds = 1.0, double hz = 440.0, float amplitude = 0.4f)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const std::vector<float> x = Sine(hz, 44100.0, std::size_t(seconds * 44100.0), amplitude);
    sf_writef_float(f, x.data(), sf_count_t(x.size()));
    sf_close(f);
}

}  // namespace spectraltest

namespace spectraltest {

// Error of y against x delayed by the best lag in 0 .. maxLag (dB, relative to x), for
// frames whose start-up rule makes the latency depend on the block size.
inline double BestLagErrorDb(const std::vector<float>& x, const std::vector<float>& y, std::size_t maxLag,
                             std::size_t skip)
{
    double best = 1e9;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double error = 0, power = 0;
        for (std::size_t n = skip + lag; n < y.size(); ++n) {
            const double d = double(y[n]) - double(x[n - lag]);
            error += d * d;
            power += double(x[n - lag]) * double(x[n - lag]);
        }
        if (power > 0) best = std::min(best, 10 * std::log10(error / power + 1e-30));
    }
    return best;
}

}  // namespace spectraltest
