// The toolkit's frame operations and its filters (against scipy's freqz of the same
// coefficients, fixture made by fixtures/make_filter_fixture.py).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "phasevocoder/PhaseVocoder.h"

using namespace phasevocoder;

namespace {

TEST(MakeWindows, FoldedWindowsReconstructForEveryHopThatDividesHalfTheFrame)
{
    // Overlapping frames must sum w_a w_s to 1/(2N) (the FFT gain) and cancel the time
    // aliasing of the fold: sum of w_s[k] w_a[k +- N] over the frames is 0.
    for (uint32_t N : {512u, 2048u, 65536u}) {
        for (uint32_t hop : {N / 2, N / 4}) {
            std::vector<float> wa(2 * N), ws(2 * N);
            MakeWindows(wa.data(), ws.data(), 2 * N, N, hop);
            // Checks 64 evenly spaced phases of each hop, which keeps N = 65536 quick: hop 128 at
            // N = 512 gives a step of 2, hop 32768 a step of 512.
            for (uint32_t p = 0; p < hop; p += (hop / 64 ? hop / 64 : 1)) {
                long double gain = 0, alias = 0;
                for (uint32_t k = p; k < 2 * N; k += hop) {
                    gain += (long double)ws[k] * wa[k];
                    // The partner of k lies N away because Fold adds those two points into one
                    // frame slot; k = 5 pairs with N + 5 and the other way round.
                    alias += (long double)ws[k] * wa[k < N ? k + N : k - N];
                }
                ASSERT_NEAR(double(gain * 2 * N), 1.0, 2e-6) << N << " hop " << hop << " phase " << p;
                ASSERT_NEAR(double(alias * 2 * N), 0.0, 2e-6) << N << " hop " << hop << " phase " << p;
            }
            // The analysis window folds with weights summing to the same value at every
            // point, so a signal repeating every N samples folds to the same frame
            // wherever the window sits.
            const double scale = double(hop) / (double(N) * double(N));
            // For N = 512 and hop 256 each folded pair must weigh 256 / 512^2 = 1/1024. Dividing
            // by that weight makes the tolerance relative, so it is equally strict at every N and
            // hop.
            for (uint32_t m = 0; m < N; m += (N / 256 ? N / 256 : 1))
                ASSERT_NEAR((double(wa[m]) + double(wa[m + N])) / scale, 1.0, 1e-6) << N << " at " << m;
        }
    }
}

TEST(Fold, TimeIsTakenModuloN)
{
    const uint32_t N = 16;
    std::vector<float> in(2 * N), w(2 * N, 1.0f);
    for (uint32_t i = 0; i < 2 * N; ++i) in[i] = float(i + 1);
    std::vector<float> a(N), b(N), c(N);
    // With unit weights slot m gets (m + 1) + (m + 17) = 2m + 18. Such small integers are exact in
    // float, which is why the checks below compare for equality.
    Fold(in.data(), w.data(), 2 * N, a.data(), N, 0);
    // A negative time must wrap to a slot from 0 to N - 1; the plain % of a negative number in C++
    // would give a negative or zero remainder.
    Fold(in.data(), w.data(), 2 * N, b.data(), N, -2 * int64_t(N));
    // Starting N/2 later rotates the frame instead of changing its values: the sum for m = 0 lands
    // in slot 8, the one for m = 8 in slot 0.
    Fold(in.data(), w.data(), 2 * N, c.data(), N, N / 2);
    for (uint32_t m = 0; m < N; ++m) {
        EXPECT_EQ(a[m], in[m] + in[m + N]);
        EXPECT_EQ(a[m], b[m]);
        EXPECT_EQ(c[(m + N / 2) % N], a[m]);
    }
}

TEST(OverlapAdd, FourHopsOfOnesSumTheWindowOverlaps)
{
    const uint32_t N = 32, D = N / 2;
    std::vector<float> frame(N, 1.0f), window(2 * N), acc(2 * N, 0.0f), out(4 * D);
    // The divisor is 2N and not 2N - 1, so copies of the window spaced D apart sum to a constant:
    // the cosines cancel and four halves leave 2.
    for (uint32_t n = 0; n < 2 * N; ++n) window[n] = 0.5f * (1.0f - std::cos(2.0f * float(M_PI) * n / (2 * N)));
    for (int hop = 0; hop < 4; ++hop) {
        // The frame must be added before the shift, since ShiftOut hands out the first D
        // accumulated samples and moves the rest forward. The first three hops still lack earlier
        // overlaps, so only the fourth is checked.
        OverlapAdd(frame.data(), N, window.data(), acc.data(), 2 * N, hop * int64_t(D));
        ShiftOut(out.data() + hop * D, acc.data(), 2 * N, D);
    }
    // The fourth hop's output is the sum of all four window overlaps: 2 for a Hann of 2N with hop N/2.
    for (uint32_t k = 0; k < D; ++k) EXPECT_NEAR(out[3 * D + k], 2.0f, 1e-5f);
    // The slots freed by the shift must be zero, because the next frame is added to them and
    // leftovers would be heard again.
    for (uint32_t k = 2 * N - D; k < 2 * N; ++k) EXPECT_EQ(acc[k], 0.0f);
}

TEST(ShiftIn, ScalesOnlyTheNewSamples)
{
    std::vector<float> buffer = {1, 2, 3, 4}, source = {10, 20};
    ShiftIn(source.data(), buffer.data(), 4, 2, 1.0f);
    EXPECT_EQ(buffer, (std::vector<float>{3, 4, 10, 20}));
    // The gain applies once, on entry: 10 and 20 move along unchanged while the new pair becomes 5
    // and 10. Scaling the whole buffer would apply the gain again on every hop.
    ShiftIn(source.data(), buffer.data(), 4, 2, 0.5f);
    EXPECT_EQ(buffer, (std::vector<float>{10, 20, 5, 10}));
}

TEST(CombFilter, PositionCyclesThroughTheDelay)
{
    std::vector<float> line(44100, 0.0f);
    uint32_t position = 0, highest = 0;
    for (int n = 0; n < 1000; ++n) {
        CombFilter(line.data(), uint32_t(line.size()), &position, 1.0f, 441.0f, 0.5f, 44100.0f);
        highest = std::max(highest, position);
    }
    // 44100 / 441 is a delay of 100 samples, so the position runs from 0 to 99 and wraps ten times
    // in the 1000 calls.
    EXPECT_EQ(highest, 99u);
}

TEST(CombFilter, FrequenciesBelowOneHertzStayInsideTheLine)
{
    // 0 Hz and 0.5 Hz would ask for delays of infinity and two seconds; the line holds one.
    for (float frequency : {0.0f, 0.5f, 1.0f, -3.0f, NAN}) {
        std::vector<float> line(4410 + 8, 7.0f);  // guard values after the line
        uint32_t position = 0;
        // 20000 calls go round the 4410-sample line more than four times, so a wrap that came too
        // late would reach the guard values.
        for (int n = 0; n < 20000; ++n) CombFilter(line.data(), 4410, &position, 0.1f, frequency, 0.5f, 4410.0f);
        for (int g = 4410; g < 4418; ++g) ASSERT_EQ(line[g], 7.0f) << "written past the line at " << frequency;
        EXPECT_LT(position, 4410u);
    }
}

TEST(ProcessChorus, DelaysBelowOneSampleAndAboveTheLineReadInside)
{
    for (float delay : {0.0f, -1.0f, 0.5f / 44100.0f, 10.0f, NAN}) {
        uint32_t L = 0;
        // The caller keeps the whole state of the chorus in these pointers and frees the line
        // through start; write is passed by address because each call moves it.
        float *start = nullptr, *end = nullptr, *write = nullptr;
        ASSERT_TRUE(InitChorus(44100.0f, &L, &start, &end, &write, 0.01f));
        for (int n = 0; n < 5000; ++n) {
            const float y = ProcessChorus(L, start, end, &write, 44100.0f, 1.0f, 1.0f, delay, 0.5f, 0.5f);
            ASSERT_TRUE(std::isfinite(y));
            // Both bounds are strict: between calls the write pointer rests neither on the first
            // element nor on end.
            ASSERT_TRUE(write > start && write < end);
        }
        delete[] start;
    }
}

TEST(ProcessChorus, FullFeedbackStillDecays)
{
    uint32_t L = 0;
    float *start = nullptr, *end = nullptr, *write = nullptr;
    ASSERT_TRUE(InitChorus(1000.0f, &L, &start, &end, &write, 0.1f));
    float last = 0;
    // One impulse circulates with the last argument, the feedback, at 1. A delay of 0.05 s at 1000
    // Hz is 50 samples, so 200000 calls allow about 4000 trips, enough to show a loop gain held
    // slightly below one.
    for (int n = 0; n < 200000; ++n) last = ProcessChorus(L, start, end, &write, 1000.0f, n == 0 ? 1.0f : 0.0f, 1.0f, 0.05f, 0.0f, 1.0f);
    EXPECT_LT(std::fabs(last), 1e-3f);
    delete[] start;
}

TEST(QorvuButterworthSetup, MatchesTheClosedForm)
{
    float c[5];
    QorvuButterworthSetup(c, 1000.0f, 100.0f, 44100.0f);
    // For 100 Hz at 44100 Hz the tangent is about 0.007124, so C is about 140.37 and c[0] about
    // 0.00707. The centre frequency plays no part in the first three coefficients.
    const double C = 1.0 / std::tan(M_PI * 100.0 / 44100.0);
    EXPECT_FLOAT_EQ(c[0], float(1.0 / (C + 1.0)));
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(c[2], -c[0]);
    // A bandwidth of 0 has no finite design: the coefficients stay finite.
    QorvuButterworthSetup(c, 1000.0f, 0.0f, 44100.0f);
    for (float v : c) EXPECT_TRUE(std::isfinite(v));
}

// Every rate the kit takes, the lowest centres and widths included: the poles
// stay inside the unit circle and noise through the filter stays bounded.
TEST(QorvuButterworthSetup, StaysStableAtEveryRateTheKitTakes)
{
    struct Case { float centre, bandwidth, samplerate; };
    // A narrow width at a high rate is the hard case. In the plain design 0.1 Hz at 768000 Hz puts
    // the poles only about 4e-7 inside the unit circle, a few float steps below 1.
    const Case cases[] = {{20, 1, 1000000}, {20, 0.1f, 768000}, {20, 10, 1536000}, {20, 1, 1536000},
                          {20, 0.1f, 44100}, {10000, 0.1f, 20000}, {1000, 100, 44100}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.centre << " Hz, " << k.bandwidth << " wide at " << k.samplerate);
        float c[5];
        QorvuButterworthSetup(c, k.centre, k.bandwidth, k.samplerate);
        EXPECT_LT(double(c[4]), 1.0);
        // Together with c[4] < 1 this is the stability condition for the poles of z^2 + c[3] z +
        // c[4]. The sum is formed in double because in float 1 + c[4] can round up to 2.
        EXPECT_LT(std::fabs(double(c[3])), 1.0 + double(c[4]));
        float xs[2] = {0, 0}, ys[2] = {0, 0}, peak = 0;
        uint32_t noise = 1;
        for (int n = 0; n < 2000000; ++n) {
            // The unsigned product wraps modulo 2^32, giving the same noise on every run. Its top
            // 24 bits fit a float exactly, so x stays in [-0.5, 0.5).
            noise = noise * 1664525u + 1013904223u;
            const float x = float(noise >> 8) / float(1u << 24) - 0.5f;
            peak = std::max(peak, std::fabs(QorvuButterworthFilter(c, xs, ys, x)));
        }
        EXPECT_LT(peak, 10.0f);
    }
}

// One reference response from the fixture. p1 and p2 are centre and bandwidth for a bandpass, and
// the two arguments after the input sample for the comb; coefficients are filled only for a
// bandpass, delay only for the other kind.
struct ResponseBlock {
    std::string kind;
    double sr = 0, p1 = 0, p2 = 0;
    std::vector<double> coefficients;
    int delay = 0;
    std::vector<double> freq, magnitude, phase;
};

std::vector<ResponseBlock> ReadFixture()
{
    // The path is relative, so the test depends on the working directory. A file that can't be
    // opened yields no blocks, which the caller's count check reports.
    std::ifstream in("tests/fixtures/filter_response.txt");
    std::vector<ResponseBlock> blocks;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        ResponseBlock b;
        int count = 0;
        s >> b.kind >> b.sr >> b.p1 >> b.p2;
        if (b.kind == "bandpass") {
            b.coefficients.resize(5);
            for (double& c : b.coefficients) s >> c;
        } else {
            s >> b.delay;
        }
        s >> count;
        // The count is tested before getline, so the header of the next block is not swallowed.
        // Comment lines are skipped only between blocks, never among these rows.
        for (int i = 0; i < count && std::getline(in, line); ++i) {
            std::istringstream r(line);
            double f, m, p;
            r >> f >> m >> p;
            b.freq.push_back(f);
            b.magnitude.push_back(m);
            b.phase.push_back(p);
        }
        blocks.push_back(b);
    }
    return blocks;
}

// Frequency response from an impulse response run through the step, summed in long double.
template <class Step>
void CheckResponse(const ResponseBlock& b, std::size_t length, Step step)
{
    std::vector<std::complex<long double>> H(b.freq.size()), rotor(b.freq.size()), phasor(b.freq.size(), 1.0L);
    for (std::size_t i = 0; i < b.freq.size(); ++i) {
        const long double w = -2.0L * 3.14159265358979323846L * b.freq[i] / b.sr;
        rotor[i] = std::complex<long double>(std::cos(w), std::sin(w));
    }
    std::size_t last = 0;  // phasors are at sample `last`
    for (std::size_t n = 0; n < length; ++n) {
        const long double h = step(n == 0 ? 1.0f : 0.0f);
        // A comb is silent between echoes, so skipping zeros saves most of the work over 5000000
        // samples. The phasors then stay at the last nonzero sample and catch up below.
        if (h == 0) continue;
        for (std::size_t i = 0; i < b.freq.size(); ++i) {
            // Long gaps compute the phasor afresh from n, which is cheaper and drops accumulated
            // rounding; echoes 100 samples apart take this path, a dense bandpass response the
            // stepwise one.
            if (n - last > 64) {
                const long double w = -2.0L * 3.14159265358979323846L * b.freq[i] / b.sr * (long double)n;
                phasor[i] = std::complex<long double>(std::cos(w), std::sin(w));
            } else {
                for (std::size_t k = last; k < n; ++k) phasor[i] *= rotor[i];
            }
            H[i] += h * phasor[i];
        }
        last = n;
    }
    for (std::size_t i = 0; i < b.freq.size(); ++i) {
        const std::complex<double> ref = std::polar(b.magnitude[i], b.phase[i]);
        const std::complex<double> got(double(H[i].real()), double(H[i].imag()));
        // Comparing complex values catches errors of phase as well as magnitude. The 1e-6 floor
        // keeps the limit usable where the reference is near zero.
        EXPECT_LT(std::abs(got - ref), 2e-3 * std::abs(ref) + 1e-6)
            << b.kind << " sr " << b.sr << " " << b.p1 << " " << b.p2 << " at " << b.freq[i] << " Hz";
    }
}

TEST(ToolkitFilters, MatchScipyFreqzOfTheSameCoefficients)
{
    const std::vector<ResponseBlock> blocks = ReadFixture();
    ASSERT_EQ(blocks.size(), 7u);
    for (const ResponseBlock& b : blocks) {
        if (b.kind == "bandpass") {
            float c[5];
            QorvuButterworthSetup(c, float(b.p1), float(b.p2), float(b.sr));
            for (int i = 0; i < 5; ++i) EXPECT_NEAR(c[i], b.coefficients[i], 1e-6 * std::fabs(b.coefficients[i]) + 1e-9);
            // Fresh state for each block; leftovers from the previous filter would add to the
            // impulse response.
            float xs[2] = {0, 0}, ys[2] = {0, 0};
            CheckResponse(b, 400000, [&](float x) { return QorvuButterworthFilter(c, xs, ys, x); });
        } else {
            std::vector<float> line(uint32_t(b.sr), 0.0f);
            uint32_t position = 0;
            CheckResponse(b, 5000000, [&](float x) {
                return CombFilter(line.data(), uint32_t(line.size()), &position, x, float(b.p1), float(b.p2), float(b.sr));
            });
        }
    }
}

}  // namespace
