/*
 * Checks the design of second-order sections and the cascades that run them. The designer tests
 * compare stored coefficients, and the level computed from them, with formulas evaluated in higher
 * precision; the cascade tests push short signals through and compare samples, end states or
 * spectra. The two sides use different layouts: a designer gives b0, b1, b2, a0, a1, a2 for each
 * section, while a cascade takes one overall gain and then b1, b2, a1, a2 for each stage, so tests
 * that join them divide by b0 and a0 first. The last test forces a kernel form and hands the
 * choice back at its end.
 */
#include "filters/VornBiquadCascade.h"
#include "filters/VornBiquadFrequencyResponse.h"
#include "filters/VornKernelForm.h"

#include "FilterTestUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace filtertest;
using Vorn::BiquadCascade;
using Vorn::BiquadFilterType;
using Vorn::BiquadFrequencyResponse;
namespace KernelForm = Vorn::KernelForm;

namespace {

// Runs the whole signal as one block into a separate output. The cascade keeps its memories
// afterwards, so successive calls continue one signal; a test that needs a start from rest has to
// call Clear or use a new cascade.
std::vector<float> Filter(BiquadCascade& c, std::vector<float> in)
{
    std::vector<float> out(in.size());
    c.Process(out.data(), in.data(), in.size());
    return out;
}

// The textbook cookbook sections, in long double.
void Cookbook(BiquadFilterType type, long double f, long double Q, long double dB, long double fs, long double* b,
              long double* a)
{
    long double const w0 = 2.0L * Pi * f / fs, s = std::sin(w0), c = std::cos(w0), alpha = s / (2.0L * Q);
    // A is the square root of the linear gain, because the peak and shelf formulas apply it once
    // above and once below the fraction line. For 6 dB it is 1.4125, and its square, 1.995, is the
    // gain reached at the peak or on the shelf.
    long double const A = std::pow(10.0L, dB / 40.0L), sa = 2.0L * std::sqrt(A) * alpha;
    // This denominator serves the pass, notch and allpass types as it stands. The peak replaces
    // its outer two terms, and the shelves, the plain gain and the default replace all three.
    a[0] = 1 + alpha;
    a[1] = -2 * c;
    a[2] = 1 - alpha;
    switch (type) {
    case Vorn::BiquadLowPass: b[0] = (1 - c) / 2; b[1] = 1 - c; b[2] = (1 - c) / 2; break;
    case Vorn::BiquadHighPass: b[0] = (1 + c) / 2; b[1] = -(1 + c); b[2] = (1 + c) / 2; break;
    case Vorn::BiquadBandPass: b[0] = alpha; b[1] = 0; b[2] = -alpha; break;
    // Here s / 2 equals Q * alpha, so the centre reaches a gain of Q instead of the 1 of the type
    // above: with Q = 4 that is about 12 dB.
    case Vorn::BiquadBandPassPeak: b[0] = s / 2; b[1] = 0; b[2] = -s / 2; break;
    case Vorn::BiquadNotch: b[0] = 1; b[1] = -2 * c; b[2] = 1; break;
    // The numerator is the denominator in reverse order, which gives a magnitude of 1 at every
    // frequency and leaves only a phase shift.
    case Vorn::BiquadAllPass: b[0] = 1 - alpha; b[1] = -2 * c; b[2] = 1 + alpha; break;
    case Vorn::BiquadPeakingEQ:
        b[0] = 1 + alpha * A; b[1] = -2 * c; b[2] = 1 - alpha * A;
        a[0] = 1 + alpha / A; a[2] = 1 - alpha / A;
        break;
    // At 0 Hz the numerator sums to A * A times the sum of the denominator, so the low end gets
    // the full gain in dB. The high shelf below mirrors this with the signs of the cosine terms
    // exchanged and reaches its gain at half the rate.
    case Vorn::BiquadLowShelf:
        b[0] = A * ((A + 1) - (A - 1) * c + sa); b[1] = 2 * A * ((A - 1) - (A + 1) * c);
        b[2] = A * ((A + 1) - (A - 1) * c - sa);
        a[0] = (A + 1) + (A - 1) * c + sa; a[1] = -2 * ((A - 1) + (A + 1) * c); a[2] = (A + 1) + (A - 1) * c - sa;
        break;
    case Vorn::BiquadHighShelf:
        b[0] = A * ((A + 1) + (A - 1) * c + sa); b[1] = -2 * A * ((A - 1) + (A + 1) * c);
        b[2] = A * ((A + 1) + (A - 1) * c - sa);
        a[0] = (A + 1) - (A - 1) * c + sa; a[1] = 2 * ((A - 1) - (A + 1) * c); a[2] = (A + 1) - (A - 1) * c - sa;
        break;
    case Vorn::BiquadSimpleGain: b[0] = std::pow(10.0L, dB / 20.0L); b[1] = b[2] = 0; a[0] = 1; a[1] = a[2] = 0; break;
    // An identity, meant for the null type. A double shelving section would land here too, as it
    // has no formula in this function, so it must not be passed in.
    default: b[0] = 1; b[1] = b[2] = 0; a[0] = 1; a[1] = a[2] = 0; break;
    }
}

// Level in dB of the coefficients as the designer stored them, widened from float without dividing
// by a0 beforehand. Compared with GetMagnitudedB it shows what the designer's own level
// calculation adds in error, apart from any error in the design.
double DesignedDb(BiquadFrequencyResponse const& d, double f, double fs)
{
    float c[6];
    d.GetCoefficients(c[0], c[1], c[2], c[3], c[4], c[5]);
    long double const b[3] = {c[0], c[1], c[2]}, a[3] = {c[3], c[4], c[5]};
    return BiquadDb(b, a, f, fs);
}

}  // namespace

// Every designable type against the cookbook formulas in long double, at
// several frequencies, Q and gains and at 44.1, 48 and 96 kHz: the stored
// coefficients are the reference rounded to single precision, and their
// magnitude response agrees (within what that rounding costs near 0 Hz)
// wherever it is not deep in a notch or stop band.
TEST(BiquadDesigner, EveryTypeMatchesTheCookbookInLongDouble)
{
    // Double shelving is left out because Cookbook would answer it with an identity; it has its
    // own tests below. The loops make 3 * 11 * 3 * 3 * 2 = 594 designs, each checked for its
    // coefficients and then at up to six probe frequencies.
    BiquadFilterType const types[] = {Vorn::BiquadLowPass,  Vorn::BiquadHighPass,    Vorn::BiquadBandPass,
                                      Vorn::BiquadBandPassPeak, Vorn::BiquadNotch,   Vorn::BiquadAllPass,
                                      Vorn::BiquadPeakingEQ, Vorn::BiquadLowShelf,   Vorn::BiquadHighShelf,
                                      Vorn::BiquadSimpleGain, Vorn::BiquadNull};
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        for (BiquadFilterType type : types) {
            for (double f : {100.0, 1000.0, 6000.0}) {
                for (double Q : {0.5, 0.7071, 4.0}) {
                    for (double dB : {-12.0, 6.0}) {
                        BiquadFrequencyResponse d(type);
                        d.SetSamplerate(static_cast<float>(fs));
                        d.SetParameters(Vorn::EqualizerFilterParameters(static_cast<float>(f), static_cast<float>(Q),
                                                                       static_cast<float>(dB), type));
                        long double b[3], a[3];
                        Cookbook(type, f, Q, dB, fs, b, a);
                        // The coefficients themselves, normalised by a0, to single precision.
                        float c[6];
                        d.GetCoefficients(c[0], c[1], c[2], c[3], c[4], c[5]);
                        // The division happens in long double, so it adds no rounding of its own
                        // to the single precision values. Since a0 becomes 1 on both sides, five
                        // numbers remain to compare.
                        long double const designed[5] = {c[0] / (long double)c[3], c[1] / (long double)c[3],
                                                         c[2] / (long double)c[3], c[4] / (long double)c[3],
                                                         c[5] / (long double)c[3]};
                        long double const reference[5] = {b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0],
                                                          a[2] / a[0]};
                        // The tolerance is relative for references above 1 and absolute below. A
                        // reference of -1.98 may be missed by 5.9e-7, a few steps of a float of
                        // that size, while one of 0.001 may still be missed by 3e-7.
                        for (int i = 0; i < 5; ++i)
                            ASSERT_NEAR((double)designed[i], (double)reference[i],
                                        3e-7 * std::max(1.0, std::fabs((double)reference[i])))
                                << BiquadFrequencyResponse::GetFilterTypeName(type) << " coefficient " << i;
                        // The last probe follows the rate, 19845 Hz at 44.1 kHz and 43200 Hz at 96
                        // kHz, so it stays just below half of it. The fixed probes lie below half
                        // of every rate used.
                        for (double probe : {20.0, 300.0, 1000.0, 2500.0, 9000.0, 0.45 * fs}) {
                            double const expected = BiquadDb(b, a, probe, fs);
                            if (expected < -40.0)
                                continue;  // deep in a stop band or notch: relative precision only
                            ASSERT_NEAR(DesignedDb(d, probe, fs), expected, 0.05)
                                << BiquadFrequencyResponse::GetFilterTypeName(type) << " fs " << fs << " f " << f
                                << " Q " << Q << " dB " << dB << " probe " << probe;
                            // The precomputed response terms give the same level.
                            ASSERT_NEAR(d.GetMagnitudedB(static_cast<float>(probe)), DesignedDb(d, probe, fs), 0.02);
                        }

                    }
                }
            }
        }
    }
}

// The response terms of high-Q shelves cancel in floats near 40 Hz; the
// level must still be a number there.
TEST(BiquadDesigner, ResponseOfHighQShelvesIsANumberEverywhere)
{
    struct Case { BiquadFilterType type; float fs, f, q, dB; };
    Case const cases[] = {{Vorn::BiquadLowShelf, 44100, 100, 25, -30}, {Vorn::BiquadLowShelf, 96000, 20, 5, -30},
                          {Vorn::BiquadHighShelf, 44100, 20, 25, 30}, {Vorn::BiquadHighShelf, 96000, 20, 25, 30},
                          {Vorn::BiquadHighShelf, 48000, 100, 25, 30}};
    for (Case const& c : cases) {
        BiquadFrequencyResponse d(c.type);
        d.SetSamplerate(c.fs);
        d.SetParameters(Vorn::EqualizerFilterParameters(c.f, c.q, c.dB, c.type));
        // Steps of two per cent give about 349 probes over three decades, densely packed in hertz
        // at the low end. Only finiteness is asked: a power rounded to 0 or below would turn into
        // an infinite or undefined level in dB.
        for (float probe = 20.0f; probe <= 20000.0f; probe *= 1.02f) {
            float const level = d.GetMagnitudedB(probe);
            ASSERT_TRUE(std::isfinite(level)) << c.type << " " << c.fs << " at " << probe;
        }
    }
}

TEST(BiquadDesigner, ResponseOfNarrowLowSectionsMatchesTheirCoefficients)
{
    // Narrow sections far below the rate: the level must be that of the
    // stored coefficients, which the test evaluates on the unit circle in double.
    struct Case { BiquadFilterType type; float fs, f, q, dB; };
    Case const cases[] = {{Vorn::BiquadLowPass, 96000, 73, 14, 20}, {Vorn::BiquadHighPass, 96000, 26, 14, -6.5f},
                          {Vorn::BiquadBandPass, 96000, 46, 9, -23}, {Vorn::BiquadPeakingEQ, 44100, 26, 8, 14},
                          {Vorn::BiquadLowShelf, 44100, 27, 8, -1}, {Vorn::BiquadPeakingEQ, 48000, 1000, 1, 6}};
    for (Case const& c : cases) {
        BiquadFrequencyResponse d(c.type);
        d.SetSamplerate(c.fs);
        d.SetParameters(Vorn::EqualizerFilterParameters(c.f, c.q, c.dB, c.type));
        for (float probe = 20.0f; probe <= 20000.0f; probe *= 1.02f) {
            double const expected = DesignedDb(d, probe, c.fs);
            // Far down the slope a tiny absolute error is a large one in dB. The 73 Hz low-pass
            // falls about 40 dB per decade and passes -80 dB near 7.3 kHz, so its probes above
            // that are left out.
            if (expected < -80.0)
                continue;
            ASSERT_NEAR(d.GetMagnitudedB(probe), expected, 0.02) << c.type << " " << c.f << " Hz at " << probe;
        }
    }
}

// Sharp sections at the low end of the equaliser's range: the response
// terms cancel to a few parts in 10^5 there, and the level drawn from them
// must still be the level of the stored coefficients (a 50 Hz band-pass of
// Q 25 once read -30 dB at its centre, a +30 dB peak +13 dB).
TEST(BiquadDesigner, ResponseOfSharpLowSectionsIsTheCoefficientsOwn)
{
    struct Case { BiquadFilterType type; float f, q, dB; };
    Case const cases[] = {{Vorn::BiquadBandPass, 50, 25, 0},   {Vorn::BiquadHighPass, 50, 25, 0},
                          {Vorn::BiquadLowPass, 50, 25, 0},    {Vorn::BiquadNotch, 50, 25, 0},
                          {Vorn::BiquadPeakingEQ, 50, 25, 30}, {Vorn::BiquadPeakingEQ, 150, 25, -30},
                          {Vorn::BiquadPeakingEQ, 55, 10, 6},  {Vorn::BiquadLowShelf, 50, 25, -6},
                          {Vorn::BiquadHighShelf, 55, 10, 30}, {Vorn::BiquadAllPass, 50, 25, 0}};
    for (Case const& c : cases) {
        BiquadFrequencyResponse d(c.type);
        d.SetSamplerate(44100.0f);
        d.SetParameters(Vorn::EqualizerFilterParameters(c.f, c.q, c.dB, c.type));
        // The linear step of 2.5 Hz is exact in a float, so the probes land precisely on the
        // centres at 50, 55 and 150 Hz, where a sharp section is most sensitive. At the notch's
        // own centre the level is below the limit and the probe is skipped.
        for (float probe = 20.0f; probe <= 200.0f; probe += 2.5f) {
            double const expected = DesignedDb(d, probe, 44100.0);
            if (expected < -40.0)
                continue;
            ASSERT_NEAR(d.GetMagnitudedB(probe), expected, 0.02)
                << BiquadFrequencyResponse::GetFilterTypeName(c.type) << " " << c.f << " Hz Q " << c.q << " at "
                << probe;
        }
    }
}

// Fixed numbers for designers left mostly at their defaults. The first peak shows its full 6 dB at
// 1000 Hz, its default frequency, and hardly anything a decade lower.
TEST(BiquadDesigner, WorkedExamples)
{
    BiquadFrequencyResponse peak(Vorn::BiquadPeakingEQ);
    EXPECT_NEAR(peak.GetMagnitudedB(1000.0f), 0.0f, 1e-4f);  // 0 dB: flat
    peak.SetdBGain(6.0f);
    EXPECT_NEAR(peak.GetMagnitudedB(1000.0f), 6.0f, 1e-3f);
    EXPECT_NEAR(peak.GetMagnitudedB(100.0f), 0.07f, 0.01f);

    BiquadFrequencyResponse gain(Vorn::BiquadSimpleGain);
    gain.SetdBGain(-6.0f);
    float c[6];
    gain.GetCoefficients(c[0], c[1], c[2], c[3], c[4], c[5]);
    EXPECT_NEAR(c[0], 0.501187f, 1e-6f);
    EXPECT_EQ(c[3], 1.0f);

    // Double shelving: +6 / 0 / -6 dB with corners 250 and 4000 Hz.
    BiquadFrequencyResponse shelf(Vorn::BiquadDoubleShelving);
    // The middle gain stays at its default of 0 dB. At 1000 Hz, the geometric mean of the corners
    // 250 and 4000, the remains of the two opposite shelves cancel; 22050 Hz is half the default
    // rate, where the upper shelf has fully arrived.
    shelf.SetGainLowdB(6.0f);
    shelf.SetGainHighdB(-6.0f);
    EXPECT_NEAR(shelf.GetMagnitudedB(0.0f), 6.0f, 0.01f);
    EXPECT_NEAR(shelf.GetMagnitudedB(250.0f), 2.98f, 0.01f);
    EXPECT_NEAR(shelf.GetMagnitudedB(1000.0f), 0.0f, 0.05f);
    EXPECT_NEAR(shelf.GetMagnitudedB(4000.0f), -2.98f, 0.01f);
    EXPECT_NEAR(shelf.GetMagnitudedB(22050.0f), -6.0f, 0.01f);

    // Corners exchanged give the same section; all gains 0 give b = a.
    BiquadFrequencyResponse swapped(Vorn::BiquadDoubleShelving);
    swapped.SetGainLowdB(6.0f);
    swapped.SetGainHighdB(-6.0f);
    swapped.SetFreqLow(4000.0f);
    swapped.SetFreqHigh(250.0f);
    float s[6];
    shelf.GetCoefficients(c[0], c[1], c[2], c[3], c[4], c[5]);
    swapped.GetCoefficients(s[0], s[1], s[2], s[3], s[4], s[5]);
    // Equality is exact here, not within a tolerance: the exchange of the corners must leave no
    // trace in the rounding of the coefficients.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c[i], s[i]);
    BiquadFrequencyResponse flat(Vorn::BiquadDoubleShelving);
    flat.SetFreqLow(77.0f);
    flat.GetCoefficients(c[0], c[1], c[2], c[3], c[4], c[5]);
    EXPECT_FLOAT_EQ(c[0], c[3]);
    EXPECT_FLOAT_EQ(c[1], c[4]);
    EXPECT_FLOAT_EQ(c[2], c[5]);
}

// A double-shelving corner at or above half the rate is designed just below
// it: the section stays stable (single-precision tan(pi/2) is negative).
TEST(BiquadDesigner, DoubleShelvingCornerAtHalfTheRateIsStable)
{
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        for (float corner : {fs * 0.5f, fs * 2.0f}) {
            BiquadFrequencyResponse d(Vorn::BiquadDoubleShelving);
            d.SetSamplerate(fs);
            d.SetGainMeddB(6.0f);
            d.SetGainHighdB(-20.0f);
            // SetDoubleShelvingParameters would limit this corner to 20 kHz, which is below half
            // of each rate used, and the case would never be reached. The single setter takes
            // corners at once and at four times half the rate up to the design.
            d.SetFreqHigh(corner);
            float c[6];
            d.GetCoefficients(c[0], c[1], c[2], c[3], c[4], c[5]);
            BiquadCascade cascade(1);
            float taps[5] = {c[0], c[1] / c[0], c[2] / c[0], c[4], c[5]};
            cascade.SetCoefficients(taps);
            EXPECT_TRUE(cascade.IsStable()) << fs << " " << corner;
        }
    }
}

TEST(BiquadDesigner, NamesClampingAndRows)
{
    BiquadFrequencyResponse d(Vorn::BiquadNull);
    d.SetFilterType("Gain");
    // GetFilterType has two forms: through a const reference it gives the type, otherwise the name
    // as text. "Gain" is accepted as another name for SimpleGain, but names are matched with their
    // case, so "lowpass" gives the null type.
    auto const& constD = d;
    EXPECT_EQ(constD.GetFilterType(), Vorn::BiquadSimpleGain);
    EXPECT_STREQ(d.GetFilterType(), "SimpleGain");
    d.SetFilterType("lowpass");
    EXPECT_EQ(constD.GetFilterType(), Vorn::BiquadNull);
    EXPECT_EQ(BiquadFrequencyResponse::GetFilterType("HighShelf"), Vorn::BiquadHighShelf);
    EXPECT_STREQ(BiquadFrequencyResponse::GetFilterTypeName(static_cast<BiquadFilterType>(12)), "Null");
    EXPECT_STREQ(BiquadFrequencyResponse::GetFilterTypeName(Vorn::BiquadDoubleShelving), "VornDoubleShelving");

    // Setting all values together limits them: the overall gain from 20 to 10 dB, the shelf gains
    // to 30 dB either way, and the corners from 5 and 30000 Hz to 20 and 20000 Hz. The setter for
    // the overall gain alone, used further down, keeps its 20 dB.
    d.SetDoubleShelvingParameters(Vorn::HLShelfParameters(20.0f, -40.0f, 0.0f, 31.0f, 5.0f, 30000.0f));
    Vorn::HLShelfParameters const p = d.GetDoubleShelvingParameters();
    EXPECT_EQ(p.gain, 10.0f);
    EXPECT_EQ(p.gainLow, -30.0f);
    EXPECT_EQ(p.gainHigh, 30.0f);
    EXPECT_EQ(p.freqLow, 20.0f);
    EXPECT_EQ(p.freqHigh, 20000.0f);
    d.SetGainGlobaldB(20.0f);
    EXPECT_EQ(d.GetDoubleShelvingParameters().gain, 20.0f);

    Vorn::BiquadCascadeFrequencyResponse row(3);
    std::vector<float> v;
    row.GetCoefficients(v);
    EXPECT_EQ(v.size(), 18u);
    row.SetSamplerate(48000.0f);
    // The stages added here start as null sections at 44.1 kHz and do not inherit the 48 kHz set
    // before. After a row grows, its rate has to be set again.
    row.SetNumCascades(5);
    auto const& constRow = row;
    EXPECT_EQ(constRow.GetStage(4).GetFilterType(), Vorn::BiquadNull);
    EXPECT_EQ(row.GetStage(4).GetSamplerate(), 44100.0f);
    EXPECT_EQ(row.GetStage(0).GetSamplerate(), 48000.0f);
}

// ---------------------------------------------------------------------------

TEST(BiquadCascade, IdentityGainAndSimpleSections)
{
    // A cascade without coefficients passes samples on unchanged to the bit. With no stages at
    // all, one value is still read by SetCoefficients, the overall gain, as the next case shows.
    for (unsigned int stages : {0u, 1u, 6u}) {
        BiquadCascade c(stages);
        std::vector<float> const in = Noise(256);
        EXPECT_EQ(Filter(c, in), in);
    }
    BiquadCascade none(0);
    float g[1] = {2.0f};
    none.SetCoefficients(g);
    EXPECT_EQ(Filter(none, {1.0f, -0.5f}), (std::vector<float>{2.0f, -1.0f}));

    BiquadCascade one(1);
    float half[5] = {0.5f, 0, 0, 0, 0};
    one.SetCoefficients(half);
    EXPECT_EQ(Filter(one, {1.0f, 4.0f}), (std::vector<float>{0.5f, 2.0f}));
    // The feedback values are those of the denominator and are subtracted, so -0.5 adds half the
    // previous output: an impulse gives 1, 0.5, 0.25, 0.125. Clear drops what the two earlier
    // samples left behind, so the response starts from rest.
    float leaky[5] = {1.0f, 0, 0, -0.5f, 0};
    one.SetCoefficients(leaky);
    one.Clear();
    EXPECT_EQ(Filter(one, Impulse(4)), (std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f}));
    std::vector<float> back(5);
    // The feedback values come back with the opposite sign, -0.5 set and 0.5 read. What
    // GetCoefficients returns must therefore not be passed to SetCoefficients as it is. The caller
    // sizes the vector, here 1 + 4 * 1.
    one.GetCoefficients(back);
    EXPECT_EQ(back, (std::vector<float>{1.0f, 0, 0, 0.5f, 0}));
}

TEST(BiquadCascade, ResizingClearingAndStability)
{
    BiquadCascade c(2);
    float taps[9] = {1.0f, 0.1f, 0.2f, -0.3f, 0.1f, 0.4f, 0.0f, 0.2f, 0.0f};
    c.SetCoefficients(taps);
    Filter(c, Noise(32));
    c.SetNumStages(3);
    // Three stages need 1 + 4 * 3 = 13 values. The first two stages keep theirs, at indices 1 and
    // 5, and the added one begins at index 9 with zeros. Only feedforward places are read, which
    // are not affected by the sign change of the feedback values.
    std::vector<float> v(13);
    c.GetCoefficients(v);
    EXPECT_EQ(v[1], 0.1f);
    EXPECT_EQ(v[5], 0.4f);
    EXPECT_EQ(v[9], 0.0f);
    // Each stage accounts for two orders and an odd order is rounded down, so 5 leaves two stages
    // and reads back as 4.
    c.SetOrder(5);
    EXPECT_EQ(c.GetNumStages(), 2u);
    EXPECT_EQ(c.GetOrder(), 4u);

    BiquadCascade g(1);
    float two[5] = {2.0f, 0.5f, 0.5f, 0.1f, 0.1f};
    g.SetCoefficients(two);
    // ClearTaps zeroes the stages but not the overall gain, so 1 and 3 still come out doubled as 2
    // and 6.
    g.ClearTaps();
    g.Clear();
    EXPECT_EQ(Filter(g, {1.0f, 3.0f}), (std::vector<float>{2.0f, 6.0f}));

    BiquadCascade unstable(1);
    // With a1 = 0 and a2 = 1 the poles lie exactly on the unit circle. Such a section rings for
    // ever, and IsStable has to count the boundary as unstable. A cascade without stages has no
    // poles and is stable.
    float edge[5] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    unstable.SetCoefficients(edge);
    EXPECT_FALSE(unstable.IsStable());
    EXPECT_TRUE(BiquadCascade(0).IsStable());
}

// A cascade's stages that survive a change of size keep their memories:
// after the last change it sounds as a cascade of those stages alone that
// ran from the start (added stages are identities until given coefficients).
TEST(BiquadCascade, StagesKeptThroughResizesKeepTheirMemories)
{
    std::vector<std::vector<unsigned int>> const sizes = {{1}, {3}, {5}, {9}, {9, 2}, {1, 4}, {0, 3}};
    std::vector<float> const noise = Noise(37 * 3);
    for (auto const& seq : sizes) {
        float c[13] = {0.7f};
        for (unsigned int k = 0; k < 3; ++k) {
            c[1 + 4 * k] = 0.3f - 0.2f * k;
            c[2 + 4 * k] = 0.1f * k;
            c[3 + 4 * k] = -0.5f + 0.3f * k;
            c[4 + 4 * k] = 0.2f;
        }
        BiquadCascade resized(3);
        resized.SetCoefficients(c);
        unsigned int kept = 3;
        std::vector<float> last;
        for (unsigned int i = 0; i <= seq.size(); ++i) {
            // The smallest size seen so far tells how many of the original stages survive. After
            // {9, 2} two are left; after {1, 4} only one, as the three regrown stages are
            // identities; after {0, 3} only the gain of 0.7 remains.
            if (i > 0) {
                resized.SetNumStages(seq[i - 1]);
                kept = std::min(kept, seq[i - 1]);
            }
            // Each size gets its own 37 samples of the noise, starting with a run at three stages
            // before the first change, so the memories are filled by the time stages are added or
            // removed.
            std::size_t const from = 37 * std::min<std::size_t>(i, 2);
            last = Filter(resized, std::vector<float>(noise.begin() + from, noise.begin() + from + 37));
        }
        BiquadCascade alone(kept);
        alone.SetCoefficients(c);
        // The reference hears the same signal from its start with the surviving stages only. Later
        // stages never feed back into earlier ones, so the survivors' memories are the same in
        // both. Only the last 37 samples are compared, because before that the removed stages
        // could still be heard.
        std::vector<float> whole(noise.begin(), noise.begin() + 37 * std::min<std::size_t>(seq.size(), 2) + 37);
        std::vector<float> const ref = Filter(alone, whole);
        EXPECT_EQ(last, std::vector<float>(ref.end() - 37, ref.end())) << "last size " << seq.back();
    }
}

TEST(BiquadCascade, InversionAndInPlaceProcessing)
{
    // Inverting takes the reciprocal of the gain and swaps each stage's b pair with its a pair,
    // signs unchanged: 2 becomes 0.5, and 0.1, 0.2 change places with 0.3, 0.4. In the seven-value
    // case the last two do not fill a stage and are set to 0.
    float five[5] = {2.0f, 0.1f, 0.2f, 0.3f, 0.4f};
    Vorn::InvertBiquadsCascades(five, 5);
    EXPECT_EQ(std::vector<float>(five, five + 5), (std::vector<float>{0.5f, 0.3f, 0.4f, 0.1f, 0.2f}));
    float seven[7] = {4.0f, 1, 2, 3, 4, 5, 6};
    Vorn::InvertBiquadsCascades(seven, 7);
    EXPECT_EQ(std::vector<float>(seven, seven + 7), (std::vector<float>{0.25f, 3, 4, 1, 2, 0, 0}));
    float single[1] = {8.0f};
    Vorn::InvertBiquadsCascades(single, 1);
    EXPECT_EQ(single[0], 0.125f);

    // Filter and inverse in series give the input back.
    float forward[5] = {0.8f, -0.5f, 0.2f, -0.9f, 0.3f}, backward[5];
    // The zeros of the forward filter become the poles of the inverse, so they must lie inside the
    // unit circle. Here b2 = 0.2 puts them at a radius of about 0.447. The result is compared
    // within a tolerance because both passes round.
    std::copy(forward, forward + 5, backward);
    Vorn::InvertBiquadsCascades(backward, 5);
    BiquadCascade h(1), inverse(1);
    h.SetCoefficients(forward);
    inverse.SetCoefficients(backward);
    std::vector<float> const in = Noise(512);
    std::vector<float> work = in;
    h.Process(work.data(), work.data(), work.size());  // in place
    inverse.Process(work.data(), work.data(), work.size());
    EXPECT_LT(MaxAbsDiff(work, in), 1e-5f);
}

// Cascades side by side give each cascade's own output and end state to the
// bit: two to four of them, blocks that do and do not fill the four-frame
// tiles, a lane in place, stage counts from one up.
TEST(BiquadCascade, SideBySideGiveWhatEachGivesAlone)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (unsigned int count : {2u, 3u, 4u})
    for (unsigned int stages : {1u, 6u, 9u}) {
        std::vector<BiquadCascade> together, alone;
        for (unsigned int l = 0; l < count; ++l) {
            std::vector<float> c(4 * stages + 1);
            c[0] = 0.5f + 0.1f * static_cast<float>(l);
            for (unsigned int k = 0; k < stages; ++k) {
                // Poles inside radius 0.95, zeros anywhere near the circle.
                float const r = 0.95f * std::abs(u(rng)), a = 3.0f * u(rng);
                c[1 + 4 * k] = u(rng);
                c[2 + 4 * k] = u(rng);
                // These two values belong to a pair of poles at radius r and angles plus and minus
                // a. With r = 0.5 and a = 0 they are -1 and 0.25, a double pole at 0.5.
                c[3 + 4 * k] = -2.0f * r * std::cos(a);
                c[4 + 4 * k] = r * r;
            }
            together.emplace_back(stages);
            together.back().SetCoefficients(c.data());
        }
        alone = together;
        std::vector<std::vector<float>> in(count, Noise(300)), outTogether(count, std::vector<float>(300)),
            outAlone(count, std::vector<float>(300));
        for (unsigned int l = 1; l < count; ++l)
            for (float& v : in[l])
                v = u(rng);
        outTogether[0] = in[0];  // lane 0 in place
        std::size_t start = 0;
        // The lengths add up to 300, the size of the buffers, so every sample is processed once
        // and none lies outside. A changed list has to keep that sum.
        for (unsigned long n : {1ul, 3ul, 4ul, 7ul, 64ul, 67ul, 154ul}) {
            BiquadCascade* c[4];
            float* o[4];
            float const* i[4];
            for (unsigned int l = 0; l < count; ++l) {
                // Pointers are taken only now that the vector is full, since it may move its
                // cascades while it grows.
                c[l] = &together[l];
                o[l] = outTogether[l].data() + start;
                i[l] = (l == 0 ? outTogether[0].data() : in[l].data()) + start;
                alone[l].Process(outAlone[l].data() + start, in[l].data() + start, n);
            }
            BiquadCascade::ProcessSideBySide(c, o, i, count, n);
            start += n;
        }
        for (unsigned int l = 0; l < count; ++l) {
            EXPECT_EQ(outTogether[l], outAlone[l]) << count << " cascades, " << stages << " stages, lane " << l;
            // The end states agree: one more sample through each gives the same.
            float x = 0.25f, a = 0, b = 0;
            together[l].Process(&a, &x, 1);
            alone[l].Process(&b, &x, 1);
            EXPECT_EQ(a, b) << stages << " stages, lane " << l;
        }
    }
}

// A six-stage cascade of designed sections processes the response the
// designers promise (impulse response spectrum against long double).
TEST(BiquadCascade, SixDesignedStagesGiveTheProductResponse)
{
    Vorn::BiquadCascadeFrequencyResponse row(6);
    row.SetSamplerate(48000.0f);
    row.SetParameters(0, 80.0f, 0.7f, 0.0f, Vorn::BiquadHighPass);
    row.SetParameters(1, 300.0f, 1.0f, 4.0f, Vorn::BiquadLowShelf);
    row.SetParameters(2, 1000.0f, 2.0f, -6.0f, Vorn::BiquadPeakingEQ);
    row.SetParameters(3, 3000.0f, 0.9f, 3.0f, Vorn::BiquadPeakingEQ);
    row.SetParameters(4, 8000.0f, 0.7f, -4.0f, Vorn::BiquadHighShelf);
    row.SetParameters(5, 18000.0f, 0.7f, 0.0f, Vorn::BiquadLowPass);
    std::vector<float> d;
    row.GetCoefficients(d);
    std::vector<float> taps(25);
    float gain = 1.0f;
    // Goes from the designers' six values to the cascade's layout. Dividing b1 and b2 by b0 takes
    // each section's b0 / a0 out of its stage, and the product of these factors becomes the
    // overall gain. This needs a b0 other than 0, which all six sections here have.
    for (int k = 0; k < 6; ++k) {
        taps[1 + 4 * k] = d[6 * k + 1] / d[6 * k];
        taps[2 + 4 * k] = d[6 * k + 2] / d[6 * k];
        taps[3 + 4 * k] = d[6 * k + 4] / d[6 * k + 3];
        taps[4 + 4 * k] = d[6 * k + 5] / d[6 * k + 3];
        gain *= d[6 * k] / d[6 * k + 3];
    }
    taps[0] = gain;
    BiquadCascade cascade(6);
    cascade.SetCoefficients(taps.data());
    std::vector<float> const h = Filter(cascade, Impulse(1 << 15));
    for (double f : {50.0, 300.0, 1000.0, 3000.0, 10000.0}) {
        double expected = 0.0;
        // Sections in series multiply, so their levels in dB add. The expectation comes from the
        // same stored coefficients the cascade was given, which leaves only the filtering, the
        // conversion and the cut of the impulse response after 0.68 s to cause a difference.
        for (int k = 0; k < 6; ++k) {
            long double const b[3] = {d[6 * k], d[6 * k + 1], d[6 * k + 2]};
            long double const a[3] = {d[6 * k + 3], d[6 * k + 4], d[6 * k + 5]};
            expected += BiquadDb(b, a, f, 48000.0);
        }
        EXPECT_NEAR(ResponseDb(h, f, 48000.0), expected, 0.02) << f;
    }
}

// Cascades fed silence after a burst come to rest at 0, alone or side by
// side, in every kernel form. With flush-to-zero they used to hold on just
// above the smallest normal float for good, and at low frequencies the later
// stages' gain carried that to 1e-27 at the output (three low-passes near 30 Hz).
TEST(BiquadCascade, SilenceAfterABurstEndsInZeros)
{
    struct Section {
        float frequency, q, dB;
        BiquadFilterType type;
    };
    std::vector<std::vector<Section>> const designs = {
        {{30.0f, 0.3f, 0.0f, Vorn::BiquadLowPass}},
        {{200.0f, 0.3f, 0.0f, Vorn::BiquadHighPass}},
        {{1000.0f, 0.3f, 9.0f, Vorn::BiquadPeakingEQ}},
        {{5000.0f, 5.0f, 0.0f, Vorn::BiquadLowPass}},
        {{30.0f, 0.3f, 0.0f, Vorn::BiquadLowPass}, {39.0f, 0.3f, 0.0f, Vorn::BiquadLowPass},
         {48.0f, 0.3f, 0.0f, Vorn::BiquadLowPass}},
        {{200.0f, 0.3f, -9.0f, Vorn::BiquadLowShelf}, {260.0f, 0.3f, 9.0f, Vorn::BiquadHighShelf}},
    };
    std::vector<KernelForm::Form> forms = {KernelForm::Sse};
    if (KernelForm::Avx2Available())
        forms.push_back(KernelForm::Avx2);
    for (KernelForm::Form form : forms)
        for (std::size_t d = 0; d < designs.size(); ++d) {
            unsigned int const stages = static_cast<unsigned int>(designs[d].size());
            Vorn::BiquadCascadeFrequencyResponse row(stages);
            row.SetSamplerate(44100.0f);
            for (unsigned int k = 0; k < stages; ++k) {
                Section const& s = designs[d][k];
                row.SetParameters(k, s.frequency, s.q, s.dB, s.type);
            }
            std::vector<float> c;
            row.GetCoefficients(c);
            std::vector<float> taps(4 * stages + 1);
            taps[0] = 1.0f;
            for (unsigned int k = 0; k < stages; ++k) {
                taps[1 + 4 * k] = c[6 * k + 1] / c[6 * k];
                taps[2 + 4 * k] = c[6 * k + 2] / c[6 * k];
                taps[3 + 4 * k] = c[6 * k + 4] / c[6 * k + 3];
                taps[4 + 4 * k] = c[6 * k + 5] / c[6 * k + 3];
                taps[0] *= c[6 * k] / c[6 * k + 3];
            }
            for (unsigned int count : {1u, 3u, 8u, 12u}) {
                // The form is forced before the cascades are built and used, and a form that is
                // refused stops the test, so that no result is credited to the wrong kernel.
                ASSERT_TRUE(KernelForm::Force(form));
                std::vector<BiquadCascade> cascades(count, BiquadCascade(stages));
                std::vector<BiquadCascade*> pointers;
                for (auto& cascade : cascades) {
                    cascade.SetCoefficients(taps.data());
                    pointers.push_back(&cascade);
                }
                std::size_t const block = 64;
                std::vector<std::vector<float>> buffers(count);
                std::vector<float*> io(count);
                float last = 0.0f;
                for (int b = 0; b < 3500; ++b) {  // about 5 s at 44.1 kHz
                    for (unsigned int i = 0; i < count; ++i) {
                        // Four blocks of noise, 256 samples, then silence. The seed moves by 16
                        // per block and by one per cascade, so with at most 12 cascades no seed is
                        // used twice.
                        buffers[i] = b < 4 ? Noise(block, 3 + i + 16 * static_cast<unsigned int>(b))
                                           : std::vector<float>(block, 0.0f);
                        io[i] = buffers[i].data();
                    }
                    if (count == 1)
                        cascades[0].Process(io[0], io[0], block);
                    else
                        BiquadCascade::ProcessSideBySide(pointers.data(), io.data(), io.data(), count, block);
                    // The peak starts anew with each block, so what remains after the loop is that
                    // of the final block over all cascades.
                    last = 0.0f;
                    for (auto const& buffer : buffers)
                        for (float v : buffer)
                            last = std::max(last, std::fabs(v));
                }
                EXPECT_EQ(last, 0.0f) << "design " << d << ", " << count << " cascades, form " << form;
            }
        }
    // The forced form would otherwise stay in use for whatever runs after this test.
    KernelForm::Force(KernelForm::Automatic);
}
