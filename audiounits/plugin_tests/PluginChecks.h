#pragma once
// Checks shared by the tests of the spectral plug-ins: test signals, the frame's
// latency, a plain DFT to read frequencies off the output, a sweep over the extremes of
// every parameter, and auhost runs (listing and rendering a file at every FFT size).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PluginHarness.h"
#include "ScratchFolder.h"
#include "phasevocoder/FrameKernel.h"

namespace spectraltest {

using pluginharness::Noise;

inline std::vector<float> Sine(double hz, double rate, std::size_t n, float amplitude = 0.5f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / rate));
    return x;
}

// Latency of a frame that starts once more than N samples are buffered, for host blocks
// that divide the hop: the frames of the silent calls plus 2N - D.
inline std::size_t LatencyAfterN(std::size_t N, std::size_t D, std::size_t block)
{
    std::size_t frames = 0;
    while ((frames + block) / D * D <= N) frames += block;
    return frames + 2 * N - D;
}

// Magnitude of the Hann-windowed DFT of x at frequency hz, in double precision and
// independent of the plug-ins' FFT (a sine of amplitude a reads about a).
inline double DftMagnitude(const float* x, std::size_t n, double hz, double rate)
{
    // A rotating phasor, renormalised now and then, instead of a cosine per sample.
    const double step = -2.0 * M_PI * hz / rate, windowStep = 2.0 * M_PI / double(n);
    double zr = 1, zi = 0, re = 0, im = 0;
    const double cr = std::cos(step), ci = std::sin(step);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(windowStep * double(i)) ;
        re += w * x[i] * zr;
        im += w * x[i] * zi;
        const double t = zr * cr - zi * ci;
        zi = zr * ci + zi * cr;
        zr = t;
        if ((i & 1023) == 1023) {
            const double r = 1.0 / std::sqrt(zr * zr + zi * zi);
            zr *= r, zi *= r;
        }
    }
    return std::sqrt(re * re + im * im) * 4.0 / double(n);
}

// Residual in dB of y[n] against reference[n - lag] over n in [from, to), relative to the
// reference's energy there (a clean delay by `lag` reads far below -60 dB).
inline double NullDb(const std::vector<float>& y, const std::vector<float>& reference, std::size_t lag,
                     std::size_t from, std::size_t to)
{
    double signal = 0, error = 0;
    for (std::size_t n = std::max(from, lag); n < to && n < y.size(); ++n) {
        const double r = reference[n - lag];
        signal += r * r;
        error += (y[n] - r) * (y[n] - r);
    }
    return 10.0 * std::log10(error / std::max(signal, 1e-30) + 1e-30);
}

// The frequency among lo, lo + step, ... hi with the largest DFT magnitude.
inline double PeakFrequency(const float* x, std::size_t n, double rate, double lo, double hi, double step)
{
    double best = lo, bestMagnitude = -1;
    for (double f = lo; f <= hi; f += step) {
        const double m = DftMagnitude(x, n, f, rate);
        if (m > bestMagnitude) bestMagnitude = m, best = f;
    }
    return best;
}

inline bool AllFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

// Renders noise through a plug-in set up by `setup` and expects the input back, delayed
// by some latency (found by search, at most maxLatency) and otherwise unchanged.
template <class Effect, class Setup>
void ExpectTransparent(Setup setup, std::size_t maxLatency, float tolerance = 1e-4f)
{
    PluginHarness<Effect> h(44100.0, 1, 4096);
    setup(h);
    const std::vector<float> x = Noise(maxLatency + 30000, 21);
    std::vector<float> y = x;
    h.Run(y, 512);
    const std::size_t probe = maxLatency + 8192;
    std::size_t latency = 0;
    float best = 1e30f;
    for (std::size_t L = 0; L <= maxLatency; ++L) {
        float e = 0;
        for (std::size_t i = probe; i < probe + 32; ++i) e += std::fabs(y[i] - x[i - L]);
        if (e < best) best = e, latency = L;
    }
    float worst = 0;
    for (std::size_t i = probe; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - x[i - latency]));
    EXPECT_LT(worst, tolerance) << "latency " << latency;
}

// A host reset forgets the plug-in's spectral memory: after loud input and Reset,
// silence in gives silence out (the frame restarts silent too).
template <class Effect, class Setup>
void ExpectResetForgets(Setup setup)
{
    PluginHarness<Effect> h(44100.0, 1, 4096);
    setup(h);
    std::vector<float> loud = Noise(44100, 31, 0.9f);
    h.Run(loud, 512);
    h.effect->Reset(kAudioUnitScope_Global, 0);
    std::vector<float> quiet(44100, 0.0f);
    h.Run(quiet, 512);
    float peak = 0;
    for (float v : quiet) peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(peak, 0.0f);
}

// Every parameter alone at its minimum and at its maximum, then all at their minimums
// and all at their maximums, with loud noise and a full-scale burst; the FFT size (when
// there is one) at 512 unless it is the parameter swept. The output must stay finite
// and bounded without the frame ever having to recover from a non-finite hop.
template <class Effect>
void ExpectFiniteAtExtremes(AudioUnitParameterID fftSizeId, std::size_t samples = 40000)
{
    const UInt32 count = Effect::kNumberOfParameters;
    const phasevocoder::ParameterSpec* table = Effect::kParameters;
    std::vector<float> input = Noise(samples, 7, 0.9f);
    for (std::size_t i = samples / 3; i < samples / 3 + 2048 && i < samples; ++i) input[i] = (i & 1) ? 1.0f : -1.0f;
    for (int setting = -2; setting < int(count) * 2; ++setting) {
        PluginHarness<Effect> h(44100.0, 1, 4096);
        if (fftSizeId != phasevocoder::kNoParameter) h.Set(fftSizeId, 0);
        for (UInt32 id = 0; id < count; ++id) {
            const bool atMin = setting == -2 || (setting >= 0 && UInt32(setting / 2) == id && setting % 2 == 0);
            const bool atMax = setting == -1 || (setting >= 0 && UInt32(setting / 2) == id && setting % 2 == 1);
            if (atMin) h.Set(id, table[id].minValue);
            if (atMax) h.Set(id, table[id].maxValue);
            if ((atMin || atMax) && id == fftSizeId && setting < 0) h.Set(id, 0);  // keep the sweep quick
        }
        std::vector<float> x = input;
        h.Run(x, 512);
        ASSERT_TRUE(AllFinite(x)) << "setting " << setting;
        // The frame silences a non-finite hop by itself; none may have occurred.
        EXPECT_EQ(h.template KernelOf<phasevocoder::SpectralKernel>(0)->Frame().NonFiniteRecoveries(), 0u)
            << "setting " << setting;
        float peak = 0;
        for (float v : x) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 1e4f) << "setting " << setting;
    }
}

// ---- auhost ----

struct AuhostResult {
    int status;
    std::string output;
};

inline AuhostResult RunAuhost(const std::string& arguments)
{
    // In the sanitizer build the child runs under the leak checker like every program:
    // a plug-in that left memory behind at unload fails its run.
    const std::string command = std::string(AUHOST_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    AuhostResult r{-1, ""};
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary folder with a one-second mono test file (a sine with bursts), removed at the end.
class AuhostFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch_.Dir();
        input_ = dir_ + "/in.wav";
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(input_.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> x = Sine(440.0, 44100.0, 44100, 0.4f);
        for (std::size_t n = 0; n < x.size(); ++n) x[n] *= (n % 11025 < 4000) ? 1.0f : 0.1f;
        sf_writef_float(f, x.data(), sf_count_t(x.size()));
        sf_close(f);
    }

    std::vector<float> Read(const std::string& path)
    {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        std::vector<float> data;
        if (!f) return data;
        data.resize(std::size_t(info.frames) * std::size_t(info.channels));
        sf_readf_float(f, data.data(), info.frames);
        sf_close(f);
        return data;
    }

    // Renders the test file at "FFT Size" 0 .. 7 (or once, with no FFT-size parameter)
    // and expects finite, audible output of the input's length plus the tail.
    void ExpectRendersAtEveryFFTSize(const std::string& plugin, bool hasFFTSize, const std::string& extra = "")
    {
        for (int index = hasFFTSize ? 0 : -1; index < (hasFFTSize ? 8 : 0); ++index) {
            const std::string out = dir_ + "/out" + std::to_string(index) + ".wav";
            const double tail = hasFFTSize ? 4.0 * (512 << index) / 44100.0 + 0.1 : 0.3;
            std::string args = plugin + " " + extra + " --tail " + std::to_string(tail) + " -i " + input_ + " -o " + out;
            if (index >= 0) args += " --set 'FFT Size=" + std::to_string(index) + "'";
            const AuhostResult r = RunAuhost(args);
            ASSERT_EQ(r.status, 0) << args << "\n" << r.output;
            const std::vector<float> y = Read(out);
            ASSERT_GE(y.size(), 44100u) << args;
            ASSERT_TRUE(AllFinite(y)) << args;
            float peak = 0;
            for (float v : y) peak = std::max(peak, std::fabs(v));
            EXPECT_GT(peak, 1e-3f) << args;
        }
    }

    const vorntest::ScratchFolder scratch_;
    std::string dir_, input_;
};

inline void ExpectListing(const std::string& plugin)
{
    const AuhostResult r = RunAuhost("--list " + plugin);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, ReadText(std::string(SPECTRAL_FIXTURES) + "/" + plugin + ".list.txt"));
}

}  // namespace spectraltest
