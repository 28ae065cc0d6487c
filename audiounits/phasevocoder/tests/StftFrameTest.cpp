// The spectral frame: transparency of the identity path, start-up, post stages, the
// feedback loop's bounds and the real-time contract.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "phasevocoder/StftFrame.h"

using phasevocoder::CutoffVariant;
using phasevocoder::OutputStart;
using phasevocoder::RotationVariant;
using phasevocoder::SpectralFrame;
using phasevocoder::SpectralFrameSettings;

namespace {

const DSPSplitComplex& Identity(DSPSplitComplex& A, DSPSplitComplex&) { return A; }

std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

// Runs x through the frame in blocks, returns the output and the index of the first call
// that produced output.
std::vector<float> RunBlocks(SpectralFrame& frame, uint32_t N, const std::vector<float>& x, uint32_t block,
                             std::size_t* firstOutputFrame = nullptr, float gainDb = 0.0f)
{
    std::vector<float> y(x.size(), 0.0f);
    bool seen = false;
    for (std::size_t at = 0; at < x.size(); at += block) {
        const uint32_t n = uint32_t(std::min<std::size_t>(block, x.size() - at));
        EXPECT_TRUE(frame.Prepare(N));
        frame.Process(x.data() + at, y.data() + at, n, gainDb, Identity);
        if (!seen && frame.Started()) {
            seen = true;
            if (firstOutputFrame) *firstOutputFrame = at;
        }
    }
    return y;
}

struct TransparencyCase {
    uint32_t N;
    uint32_t block;
    uint32_t hopDivisor;
    uint32_t ringFactor;
    OutputStart start = OutputStart::AfterN;
};

class FrameTransparency : public ::testing::TestWithParam<TransparencyCase> {};

TEST_P(FrameTransparency, IdentityIsTheDelayedInputWithinMinus90dB)
{
    const TransparencyCase c = GetParam();
    SpectralFrameSettings settings;
    settings.hopDivisor = c.hopDivisor;
    settings.ringFactor = c.ringFactor;
    settings.outputStart = c.start;
    SpectralFrame frame(settings);
    const uint32_t D = c.N / c.hopDivisor;
    const std::size_t length = std::size_t(6) * c.N + 3 * std::max(c.block, c.N) + 777;
    const std::vector<float> x = Noise(length, c.N + c.block);
    std::size_t startFrame = 0;
    const std::vector<float> y = RunBlocks(frame, c.N, x, c.block, &startFrame);

    // Output starts in a piece of at most N frames inside the host block that starts it;
    // the latency is the frames before that piece plus 2N - D.
    auto errorDb = [&](std::size_t latency) {
        double signal = 0, error = 0;
        // A last call shorter than the others may find too little buffered (silence).
        const std::size_t end = c.start == OutputStart::WhenEnough ? y.size() - y.size() % c.block : y.size();
        for (std::size_t n = latency + 2 * c.N; n < end; ++n) {
            const double ref = x[n - latency];
            signal += ref * ref;
            error += (y[n] - ref) * (y[n] - ref);
        }
        return 10.0 * std::log10(error / signal + 1e-30);
    };
    std::size_t latency = 0;
    double db = 1e9;
    for (std::size_t piece = startFrame; piece < startFrame + c.block; piece += c.N) {
        const double e = errorDb(piece + 2 * c.N - D);
        if (e < db) db = e, latency = piece + 2 * c.N - D;
    }
    RecordProperty("error_db", std::to_string(db));
    EXPECT_LT(db, -90.0) << "N " << c.N << " block " << c.block << " latency " << latency;
}

std::vector<TransparencyCase> TransparencyCases()
{
    std::vector<TransparencyCase> cases;
    for (uint32_t N = 512; N <= 65536; N *= 2)
        for (uint32_t block : {64u, 100u, 512u, 1000u, 4096u}) cases.push_back({N, block, 2, 3});
    // The quarter hop and the larger ring that some plug-ins use.
    for (uint32_t block : {64u, 512u, 4096u}) {
        cases.push_back({2048, block, 4, 3});
        cases.push_back({512, block, 2, 4});
        // Output as soon as a call's worth is buffered (quarter and half hops).
        cases.push_back({2048, block, 4, 3, OutputStart::WhenEnough});
        cases.push_back({1024, block, 2, 3, OutputStart::WhenEnough});
    }
    cases.push_back({2048, 100, 2, 3, OutputStart::WhenEnough});
    // Host blocks from one frame to 65,536, those between N and 1.5 N among them (served
    // in a piece of N and a remainder), for both start rules and both hops.
    for (uint32_t block : {1u, 3u, 1025u, 1100u, 1300u, 1537u, 2047u, 3000u, 5000u, 65536u}) {
        for (OutputStart start : {OutputStart::AfterN, OutputStart::WhenEnough}) {
            cases.push_back({1024, block, 2, 3, start});
            cases.push_back({1024, block, 4, 3, start});
        }
        cases.push_back({2048, block, 2, 3, OutputStart::WhenEnough});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllSizes, FrameTransparency, ::testing::ValuesIn(TransparencyCases()));

// Ripple in dB of a signal's envelope: the largest over the smallest peak of chunks.
double RippleDb(const float* y, std::size_t length, std::size_t chunk)
{
    double lo = 1e30, hi = 0;
    for (std::size_t at = 0; at + chunk <= length; at += chunk) {
        double peak = 0;
        for (std::size_t n = at; n < at + chunk; ++n) peak = std::max(peak, double(std::fabs(y[n])));
        lo = std::min(lo, peak);
        hi = std::max(hi, peak);
    }
    return 20.0 * std::log10(hi / std::max(lo, 1e-30));
}

TEST(SpectralFrame, HeldSpectrumReplaysASteadyTone)
{
    // The spectrum of one hop is returned in every later hop (a freeze). A bin-centred
    // tone must come out as the same steady tone; a tone between bins no less steady
    // than the periodic repetition of its Hann-folded 2N samples (a plain Hann frame).
    struct Case {
        uint32_t N, hopDivisor;
        double bin;
    } cases[] = {{2048, 2, 37}, {2048, 4, 37}, {512, 2, 5}, {8192, 2, 100}, {2048, 2, 37.5}, {2048, 4, 37.3},
                 {1024, 2, 20.25}};
    for (const Case& c : cases) {
        SpectralFrameSettings settings;
        settings.hopDivisor = c.hopDivisor;
        SpectralFrame frame(settings);
        const uint32_t N = c.N, D = N / c.hopDivisor, K = N / 2 + 1;
        const std::size_t holdHop = 12, length = 40 * std::size_t(N);
        std::vector<float> x(length), y(length);
        const double w = 2.0 * M_PI * c.bin / N;
        for (std::size_t n = 0; n < length; ++n) x[n] = float(0.5 * std::cos(w * double(n) + 0.3));
        std::vector<float> heldRe(K), heldIm(K);
        std::size_t hop = 0;
        auto hold = [&](DSPSplitComplex& A, DSPSplitComplex&) -> const DSPSplitComplex& {
            if (hop++ == holdHop) {
                std::copy(A.realp, A.realp + K, heldRe.begin());
                std::copy(A.imagp, A.imagp + K, heldIm.begin());
            }
            if (hop > holdHop) {
                std::copy(heldRe.begin(), heldRe.end(), A.realp);
                std::copy(heldIm.begin(), heldIm.end(), A.imagp);
            }
            return A;
        };
        std::size_t startFrame = 0;
        bool seen = false;
        for (std::size_t at = 0; at < length; at += 256) {
            ASSERT_TRUE(frame.Prepare(N));
            frame.Process(x.data() + at, y.data() + at, 256, 0.0f, hold);
            if (!seen && frame.Started()) seen = true, startFrame = at;
        }
        const std::size_t latency = startFrame + 2 * N - D;
        // Every frame overlapping the measured stretch is the held one; chunks span two
        // periods of the tone.
        const std::size_t from = (holdHop + 1) * D + 4 * N + latency, span = 16 * std::size_t(N);
        const std::size_t chunk = std::size_t(std::ceil(2.0 * N / c.bin));
        ASSERT_LT(from + span, length);
        const double ripple = RippleDb(y.data() + from, span, chunk);
        // The held frame of a plain Hann frame: the 2N samples of that hop folded with the
        // Hann window onto N points (weights summing to 1), repeated in the output's time.
        const std::size_t start = holdHop * D;  // first of the 2N samples of the held hop
        std::vector<float> ref(span, 0.0f);
        for (std::size_t i = 0; i < 2 * std::size_t(N); ++i) {
            const double hann = 0.5 * (1.0 - std::cos(M_PI * double(i) / N));
            const std::size_t t = start + i;
            for (std::size_t n = (t + latency + N * span - from) % N; n < span; n += N) ref[n] += float(hann * x[t]);
        }
        const double reference = RippleDb(ref.data(), span, chunk);
        double level = 0;
        for (std::size_t n = from; n < from + span; ++n) level = std::max(level, double(std::fabs(y[n])));
        if (c.bin == std::floor(c.bin)) {
            EXPECT_LT(ripple, 1.0) << "N " << N << " bin " << c.bin << " hop N/" << c.hopDivisor;
            EXPECT_NEAR(20.0 * std::log10(level / 0.5), 0.0, 0.1) << "held level, N " << N << " bin " << c.bin;
        }
        EXPECT_LE(ripple, reference + 0.1) << "N " << N << " bin " << c.bin << " hop N/" << c.hopDivisor;
        RecordProperty("ripple_db_" + std::to_string(N) + "_" + std::to_string(c.bin), std::to_string(ripple));
    }
}

TEST(SpectralFrame, SpectraReplayedAfterAnyNumberOfHopsAreACleanDelay)
{
    // Each hop outputs the spectrum of `hops` hops earlier, turned into the current hop's
    // time reference: the output is the input delayed by the frame's latency plus hops * D.
    struct Case {
        uint32_t hopDivisor, hops;
    } cases[] = {{2, 1}, {2, 2}, {2, 3}, {2, 43}, {4, 1}, {4, 2}, {4, 3}, {4, 6}};
    for (const Case& c : cases) {
        SpectralFrameSettings settings;
        settings.hopDivisor = c.hopDivisor;
        SpectralFrame frame(settings);
        const uint32_t N = 1024, D = N / c.hopDivisor, K = N / 2 + 1, block = 256;
        const std::size_t rows = c.hops + 1;
        std::vector<float> ringRe(rows * K, 0.0f), ringIm(rows * K, 0.0f);
        std::size_t hop = 0;
        auto delay = [&](DSPSplitComplex& A, DSPSplitComplex& B) -> const DSPSplitComplex& {
            const std::size_t now = hop % rows, then = (hop + 1) % rows;  // `then` was written hops hops ago
            std::copy(A.realp, A.realp + K, ringRe.begin() + now * K);
            std::copy(A.imagp, A.imagp + K, ringIm.begin() + now * K);
            std::fill(B.realp, B.realp + K, 0.0f);
            std::fill(B.imagp, B.imagp + K, 0.0f);
            frame.AddDelayed(ringRe.data() + then * K, ringIm.data() + then * K, 1.0f, B.realp, B.imagp, 0, K, c.hops);
            ++hop;
            return B;
        };
        const std::size_t length = (c.hops + 30) * std::size_t(D) + 8 * N;
        const std::vector<float> x = Noise(length, c.hops);
        std::vector<float> y(length);
        std::size_t startFrame = 0;
        bool seen = false;
        for (std::size_t at = 0; at < length; at += block) {
            ASSERT_TRUE(frame.Prepare(N));
            frame.Process(x.data() + at, y.data() + at, block, 0.0f, delay);
            if (!seen && frame.Started()) seen = true, startFrame = at;
        }
        const std::size_t latency = startFrame + 2 * N - D + std::size_t(c.hops) * D;
        double signal = 0, error = 0;
        for (std::size_t n = latency + 2 * N; n < length; ++n) {
            const double ref = x[n - latency];
            signal += ref * ref;
            error += (y[n] - ref) * (y[n] - ref);
        }
        EXPECT_LT(10.0 * std::log10(error / signal + 1e-30), -90.0) << c.hops << " hops of N/" << c.hopDivisor;
    }
}

TEST(SpectralFrame, ImpulseComesBackOnceWithoutEchoes)
{
    // An impulse shows the echoes N samples before and after the main peak directly.
    const uint32_t N = 2048, block = 512;
    SpectralFrame frame;
    std::vector<float> x(16 * N, 0.0f);
    x[5 * N + 123] = 1.0f;
    std::size_t start = 0;
    const std::vector<float> y = RunBlocks(frame, N, x, block, &start);
    const std::size_t peak = 5 * N + 123 + start + 2 * N - N / 2;
    EXPECT_NEAR(y[peak], 1.0f, 1e-5f);
    double rest = 0;
    for (std::size_t n = 0; n < y.size(); ++n)
        if (n != peak) rest = std::max(rest, double(std::fabs(y[n])));
    EXPECT_LT(rest, 3e-5) << "energy away from the delayed impulse";
}

TEST(SpectralFrame, StartsAfterMoreThanNSamplesAreBuffered)
{
    // N = 2048, D = 1024, blocks of 512: five silent calls, the sixth returns ring 0..511.
    const uint32_t N = 2048;
    SpectralFrame frame;
    const std::vector<float> x = Noise(12 * 512, 7);
    std::vector<float> y(512);
    for (int call = 0; call < 6; ++call) {
        ASSERT_TRUE(frame.Prepare(N));
        frame.Process(x.data() + call * 512, y.data(), 512, 0.0f, Identity);
        EXPECT_EQ(frame.Started(), call == 5) << "call " << call;
    }
    EXPECT_EQ(frame.Buffered(), 6u * 512 - 512);
}

TEST(SpectralFrame, ALastCallOfAnotherSizeAboveNKeepsTheOutputWhole)
{
    // Output as soon as a call's worth is buffered, host blocks above N and then a last
    // call of another size above N (a file's end joined to its tail): one latency
    // throughout, no stretch of silence inside the sound.
    struct Case {
        uint32_t N, hopDivisor, block, last;
    } cases[] = {
        {2048, 2, 65536, 26514}, {2048, 4, 65536, 26514}, {1024, 2, 65536, 4464},
        {1024, 2, 5000, 3001},   {2048, 2, 3000, 2049},
    };
    for (const Case& c : cases) {
        SpectralFrameSettings settings;
        settings.hopDivisor = c.hopDivisor;
        settings.outputStart = OutputStart::WhenEnough;
        SpectralFrame frame(settings);
        const std::size_t calls = std::max<std::size_t>(2, 8 * c.N / c.block + 1);
        const std::size_t length = calls * c.block + c.last;
        const std::vector<float> x = Noise(length, c.N + c.last);
        std::vector<float> y(length, 0.0f);
        for (std::size_t at = 0; at < length;) {
            const uint32_t n = at < calls * c.block ? c.block : c.last;
            ASSERT_TRUE(frame.Prepare(c.N));
            frame.Process(x.data() + at, y.data() + at, n, 0.0f, Identity);
            at += n;
        }
        // The latency: the lag at which the output first follows the input.
        std::size_t lag = 0;
        double best = 1e30;
        for (std::size_t L = 0; L + 2 * c.N < length && L < 4 * c.N + c.block; ++L) {
            double e = 0;
            for (std::size_t n = L + 2 * c.N; n < L + 2 * c.N + 64; ++n) e += std::fabs(y[n] - x[n - L]);
            if (e < best) best = e, lag = L;
        }
        std::size_t wrong = 0, first = length;
        for (std::size_t n = lag + 2 * c.N; n < length; ++n)
            if (std::fabs(y[n] - x[n - lag]) > 1e-4f) {
                ++wrong;
                if (first == length) first = n;
            }
        EXPECT_EQ(wrong, 0u) << "N " << c.N << " hop N/" << c.hopDivisor << " blocks of " << c.block << " then "
                             << c.last << ": latency " << lag << ", first wrong sample " << first;
    }
}

TEST(SpectralFrame, FFTSizeChangeRestartsWithSilence)
{
    SpectralFrame frame;
    const std::vector<float> x = Noise(40 * 512, 9);
    std::vector<float> y(512);
    for (int call = 0; call < 20; ++call) {
        frame.Prepare(2048);
        frame.Process(x.data() + call * 512, y.data(), 512, 0.0f, Identity);
    }
    ASSERT_TRUE(frame.Started());
    ASSERT_TRUE(frame.Prepare(4096));
    EXPECT_TRUE(frame.Reallocated());
    frame.Process(x.data() + 20 * 512, y.data(), 512, 0.0f, Identity);
    for (float v : y) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(frame.Started());
}

TEST(SpectralFrame, GainIsInAmplitudeDecibels)
{
    const uint32_t N = 512;
    for (float gainDb : {0.0f, 10.0f, -6.0f}) {
        SpectralFrame frame;
        const std::vector<float> x = Noise(20 * N, 3);
        std::vector<float> y(x.size());
        std::size_t start = 0;
        bool seen = false;
        for (std::size_t at = 0; at < x.size(); at += 256) {
            frame.Prepare(N);
            frame.Process(x.data() + at, y.data() + at, 256, gainDb, Identity);
            if (!seen && frame.Started()) {
                seen = true;
                start = at;
            }
        }
        const std::size_t latency = start + 2 * N - N / 2;
        const double expected = std::pow(10.0, gainDb / 20.0);
        for (std::size_t n = latency + 2 * N; n < y.size(); n += 97)
            ASSERT_NEAR(y[n], expected * x[n - latency], 1e-4) << gainDb << " dB";
    }
}

// Runs one hop of a frame whose effect applies `stage` and returns the spectrum it saw.
template <class Stage>
std::vector<std::complex<float>> StageOnSpectrum(SpectralFrame& frame, Stage stage)
{
    const uint32_t N = frame.FFTSize();
    std::vector<std::complex<float>> out;
    std::vector<float> x = Noise(N / 2, 11), y(N / 2);
    frame.Process(x.data(), y.data(), N / 2, 0.0f, [&](DSPSplitComplex& A, DSPSplitComplex&) -> const DSPSplitComplex& {
        for (uint32_t k = 0; k < frame.Bins(); ++k) A.realp[k] = 1.0f, A.imagp[k] = 0.5f;
        stage(A);
        for (uint32_t k = 0; k < frame.Bins(); ++k) out.emplace_back(A.realp[k], A.imagp[k]);
        return A;
    });
    return out;
}

TEST(SpectralFrame, BrightnessIsARealTilt)
{
    SpectralFrame frame;
    ASSERT_TRUE(frame.Prepare(1024));
    const uint32_t K = frame.Bins();
    const auto flat = StageOnSpectrum(frame, [&](DSPSplitComplex& s) { frame.Brightness(s, 0.0f, 1e6); });
    for (const auto& v : flat) ASSERT_EQ(v, std::complex<float>(1.0f, 0.5f));
    const auto tilted = StageOnSpectrum(frame, [&](DSPSplitComplex& s) { frame.Brightness(s, 100.0f, 1e6); });
    const std::complex<float> ref(1.0f, 0.5f);
    for (uint32_t k = 0; k < K; ++k) {
        const double g = std::pow(1e6, double(k) / 1024.0);
        ASSERT_NEAR(std::abs(tilted[k]) / std::abs(ref), g, g * 1e-4) << k;
        ASSERT_NEAR(std::arg(tilted[k]), std::arg(ref), 1e-5) << "phase turned at bin " << k;
    }
    // Bin N/2 is tilted by base^(1/2) relative to bin 0.
    EXPECT_NEAR(std::abs(tilted[K - 1]) / std::abs(tilted[0]), 1000.0, 0.2);
}

TEST(SpectralFrame, CutoffsClearTheStatedBins)
{
    SpectralFrame frame;
    ASSERT_TRUE(frame.Prepare(512));
    const uint32_t K = frame.Bins(), R = 256;
    struct Case {
        float lo, hi;
        CutoffVariant variant;
        uint32_t clearedBelow, clearedFrom, clearedTo;  // cleared: [0, clearedBelow) and [clearedFrom, clearedTo)
    } cases[] = {
        {0, 100, CutoffVariant::A, 0, K, K},       // unchanged
        {0, 100, CutoffVariant::B, 0, R, K},       // variant B clears the Nyquist bin
        {100, 100, CutoffVariant::A, R, K, K},     // bins 0..N/2-1 cleared, Nyquist kept
        {25, 50, CutoffVariant::A, 64, 128, R},
        {-50, 250, CutoffVariant::A, 0, K, K},     // out-of-range percentages stay inside the spectrum
    };
    for (const Case& c : cases) {
        const auto s = StageOnSpectrum(frame, [&](DSPSplitComplex& z) {
            frame.LowCutoff(z, c.lo, R, c.variant);
            frame.HighCutoff(z, c.hi, R, c.variant);
        });
        for (uint32_t k = 0; k < K; ++k) {
            const bool cleared = k < c.clearedBelow || (k >= c.clearedFrom && k < c.clearedTo);
            ASSERT_EQ(s[k] == std::complex<float>(0, 0), cleared) << "lo " << c.lo << " hi " << c.hi << " bin " << k;
        }
    }
}

TEST(SpectralFrame, RandomPhasesKeepMagnitudesAndChangeOutputs)
{
    SpectralFrame frame;
    ASSERT_TRUE(frame.Prepare(512));
    const auto a = StageOnSpectrum(frame, [&](DSPSplitComplex& s) { frame.RandomPhases(s, RotationVariant::A); });
    const auto b = StageOnSpectrum(frame, [&](DSPSplitComplex& s) { frame.RandomPhases(s, RotationVariant::B); });
    int differ = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        ASSERT_NEAR(std::abs(a[k]), std::abs(std::complex<float>(1, 0.5f)), 1e-5);
        differ += std::abs(a[k] - b[k]) > 1e-3f;
    }
    EXPECT_GT(differ, int(a.size()) / 2) << "the phase table turns between hops";
}

TEST(SpectralFrame, FeedbackAtFullScaleDecaysAndNonFiniteStateRecovers)
{
    const uint32_t N = 512;
    SpectralFrame frame;
    std::vector<float> x(64 * N, 0.0f), y(N / 2);
    x[0] = 1.0f;
    auto loop = [&](DSPSplitComplex& A, DSPSplitComplex&) -> const DSPSplitComplex& {
        frame.AddFeedback(A);
        frame.StoreFeedback(A, 100.0f);
        return A;
    };
    EXPECT_LT(frame.FeedbackFactor(100.0f), 1.0f);
    for (std::size_t at = 0; at < x.size(); at += N / 2) {
        frame.Prepare(N);
        frame.Process(x.data() + at, y.data(), N / 2, 0.0f, loop);
        for (float v : y) ASSERT_TRUE(std::isfinite(v));
    }
    // A NaN in the input poisons the loop once; the frame clears it and carries on.
    std::vector<float> bad(N / 2, 0.0f);
    bad[3] = NAN;
    frame.Process(bad.data(), y.data(), N / 2, 0.0f, loop);
    const std::vector<float> sine = [&] {
        std::vector<float> s(16 * N);
        for (std::size_t n = 0; n < s.size(); ++n) s[n] = std::sin(0.05f * float(n));
        return s;
    }();
    for (std::size_t at = 0; at < sine.size(); at += N / 2) frame.Process(sine.data() + at, y.data(), N / 2, 0.0f, loop);
    EXPECT_GE(frame.NonFiniteRecoveries(), 1u);
    double energy = 0;
    for (float v : y) {
        ASSERT_TRUE(std::isfinite(v));
        energy += v * v;
    }
    EXPECT_GT(energy, 0.0) << "the frame passes signal again";
}

TEST(SpectralFrame, ProcessAllocatesNothingOnceSized)
{
    SpectralFrame frame;
    ASSERT_TRUE(frame.Prepare(4096));
    const std::vector<float> x = Noise(3 * 4096, 5);
    std::vector<float> y(x.size());
    vorntest::AllocationScope scope;
    for (std::size_t at = 0; at < x.size(); at += 1024) {
        frame.Prepare(4096);
        frame.Process(x.data() + at, y.data() + at, 1024, 3.0f, [&](DSPSplitComplex& A, DSPSplitComplex&) -> const DSPSplitComplex& {
            frame.Brightness(A, 30.0f, 1e5);
            frame.RandomPhases(A, RotationVariant::A);
            return A;
        });
    }
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(SpectralFrame, UnusableSizesLeaveTheFrameSilent)
{
    SpectralFrame frame;
    for (uint32_t N : {0u, 8u, 1000u}) {
        EXPECT_FALSE(frame.Prepare(N));
        std::vector<float> x(256, 1.0f), y(256, 5.0f);
        frame.Process(x.data(), y.data(), 256, 0.0f, Identity);
        for (float v : y) ASSERT_EQ(v, 0.0f);
    }
}

}  // namespace
