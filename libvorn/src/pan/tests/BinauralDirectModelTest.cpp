// The direct HRTF model on the built-in KEMAR set and on loaded sets.
#include "pan/VornBinauralPanningHRTFModel.h"
#include "pan/VornBinauralPanningHrtfFiltering.h"
#include "pan/VornNullPanning.h"

#include "BinauralTestUtils.h"
#include "TarnoDspException.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Vorn::BinauralPanning;
using Vorn::BinauralPanningDirect;
using Vorn::CartesianVector;
using namespace binauraltest;

namespace {

constexpr float Rate = 44100.0f;

std::string fixture(char const* name)
{
    return std::string(VORN_HRTF_FIXTURES) + "/" + name;
}

}  // namespace

// An impulse at several directions: the left ear's magnitude is the chosen
// point's left cells (times the mixing gain), and the two ears are delayed
// by the point's ITD relative to each other.
TEST(BinauralDirect, ImpulseShowsThePointsCellsAndItd)
{
    CartesianVector const directions[] = {{1, 0, 0}, {-0.5f, 0.8f, 0.2f}, {0, -1, 0.3f}, {0.2f, 0.3f, -0.9f}};
    for (auto const& direction : directions) {
        SCOPED_TRACE(testing::Message() << "(" << direction.x << ", " << direction.y << ", " << direction.z << ")");
        BinauralPanningDirect pan(1, 2);
        pan.Configure(Rate, 256, true);
        pan.SetSourcePosition(0, direction, false);
        std::vector<float> left, right;
        Render(pan, std::vector<float>(4096, 0.0f), 256, left, right);  // delay glide and fade settle

        std::vector<float> x(16384, 0.0f);
        x[0] = 1.0f;
        Render(pan, x, 256, left, right);

        Vorn::HrtfPoint const& point = pan.GetHrtf().GetNearestHrtfPoint(direction);
        ASSERT_EQ(point.filterLength, 25u);
        float const* cellsLeft = point.coefficients.data();
        float const* cellsRight = cellsLeft + point.filterLength;
        long double const g = 0.70710677L;

        for (long double f : {200.0L, 700.0L, 1500.0L, 3000.0L, 6000.0L, 10000.0L, 15000.0L}) {
            long double const w = 2 * Pi * f / Rate;
            long double const expected = g * std::abs(CascadeResponse(cellsLeft, 6, w));
            EXPECT_NEAR(std::abs(Dtft(left, w)) / expected, 1.0L, 0.01L) << f << " Hz";
            long double const expectedRight = g * std::abs(CascadeResponse(cellsRight, 6, w));
            EXPECT_NEAR(std::abs(Dtft(right, w)) / expectedRight, 1.0L, 0.01L) << f << " Hz";
        }

        // Phase delay at a low frequency, where the fractional all-pass delay
        // is exact to well under a hundredth of a sample.
        long double const w = 2 * Pi * 20.0L / Rate;
        long double const delayLeft = -std::arg(Dtft(left, w) / CascadeResponse(cellsLeft, 6, w)) / w;
        long double const delayRight = -std::arg(Dtft(right, w) / CascadeResponse(cellsRight, 6, w)) / w;
        EXPECT_NEAR(static_cast<double>((delayLeft - delayRight) / (Rate / 1000.0L)), point.itd, 0.002);
        float expectedLeft, expectedRight;
        BinauralPanning::ComputeMonauralDelays(BinauralPanning::ITDFromMeasurement, direction, point, 0.0875f,
                                               expectedLeft, expectedRight);
        EXPECT_NEAR(static_cast<double>(delayLeft / (Rate / 1000.0L)), expectedLeft, 0.002);
    }
}

// Several sources render their ears side by side; the sum is that of each
// source through a panner of its own, to the bit, while the sources move (so
// that some ears fade between sets while others play steadily).
TEST(BinauralDirect, SourcesTogetherSumWhatEachGivesAlone)
{
    unsigned int const sources = 7, block = 64;
    BinauralPanningDirect together(sources, 2);
    together.Configure(Rate, block, true);
    std::vector<std::unique_ptr<BinauralPanningDirect>> alone;
    for (unsigned int s = 0; s < sources; ++s) {
        alone.emplace_back(new BinauralPanningDirect(1, 2));
        alone.back()->Configure(Rate, block, true);
    }
    auto place = [&](unsigned int s, float a) {
        CartesianVector const p(std::cos(a), std::sin(a), 0.3f * std::sin(2.0f * a));
        together.SetSourcePosition(s, p, false);
        alone[s]->SetSourcePosition(0, p, false);
    };
    std::vector<std::vector<float>> in(sources, std::vector<float>(block));
    std::vector<float> l(block), r(block), refL(block), refR(block);
    std::uint32_t seed = 3;
    for (unsigned int b = 0; b < 60; ++b) {
        for (unsigned int s = 0; s < sources; ++s) {
            if ((b + 2 * s) % 12 == 0)
                place(s, 0.4f * static_cast<float>(s) + 0.3f * static_cast<float>(b));
            for (float& v : in[s]) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            }
        }
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        std::fill(refL.begin(), refL.end(), 0.0f);
        std::fill(refR.begin(), refR.end(), 0.0f);
        std::vector<float*> ins;
        for (auto& v : in)
            ins.push_back(v.data());
        float* outs[2] = {l.data(), r.data()};
        together.ProcessAdding(outs, ins.data(), block);
        for (unsigned int s = 0; s < sources; ++s) {
            float* one[1] = {in[s].data()};
            float* ref[2] = {refL.data(), refR.data()};
            alone[s]->ProcessAdding(ref, one, block);
        }
        ASSERT_EQ(l, refL) << "block " << b;
        ASSERT_EQ(r, refR) << "block " << b;
    }
}

namespace {

// Largest step between samples of a 500 Hz sine rendered from a source that
// moves every 64-sample block, relative to the output's peak. The half-rate
// component is taken out first: a few built-in cells have poles next to
// z = -1 that ring there after every cross-fade, inaudibly.
float movingStepRatio(BinauralPanning::ITDType model, float delayRampMs, float fadeMs, bool rightEar)
{
    BinauralPanningDirect pan(1, 2);
    pan.Configure(Rate, 64, true);
    pan.SetITDType(model);
    pan.SetInterpolationTime(delayRampMs);
    pan.SetFilterCrossFadeTime(fadeMs);
    long double const w = 2 * Pi * 500.0L / Rate;
    std::vector<float> const x = Sine(32768, w, 0.5f);
    std::vector<float> in(64), l(64), r(64), left, right;
    for (std::size_t start = 0; start < x.size(); start += 64) {
        float const angle = static_cast<float>(start / 64) * 0.05f;
        pan.SetSourcePosition(0, {2.0f * std::cos(angle), 2.0f * std::sin(angle), 0.3f * std::sin(angle * 0.7f)},
                              false);
        std::copy(x.begin() + start, x.begin() + start + 64, in.begin());
        float* ins[1] = {in.data()};
        float* outs[2] = {l.data(), r.data()};
        pan.Process(outs, ins, 64);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    std::vector<float> const y = Smooth2(rightEar ? right : left);
    return MaxStep(y, 4096) / Peak(y, 4096);
}

}  // namespace

// A smooth sine steps by at most w = 0.071 of its peak per sample; a click
// steps by a sizeable part of it.
TEST(BinauralDirect, MovingSourceHasNoClicks)
{
    for (auto model : {BinauralPanning::ITDFromMeasurement, BinauralPanning::WoodworthModel}) {
        EXPECT_LT(movingStepRatio(model, 30.0f, 5.0f, false), 0.09f) << model;
        EXPECT_LT(movingStepRatio(model, 30.0f, 5.0f, true), 0.09f) << model;
    }
    // The measure does see clicks: jumping delays and filters do click.
    EXPECT_GT(movingStepRatio(BinauralPanning::WoodworthModel, 0.0f, 0.0f, false), 0.09f);
}

TEST(BinauralDirect, InactiveInputAndRefusedCounts)
{
    BinauralPanningDirect pan(1, 2);
    pan.Configure(Rate, 128, true);
    pan.SetSourcePosition(0, {1, 0, 0}, false);
    std::vector<float> in(128, 1.0f), l(128, 3.0f), r(128, 3.0f);
    float* ins[1] = {in.data()};
    float* outs[2] = {l.data(), r.data()};
    short const inactive[1] = {0};
    pan.Process(outs, ins, 128, inactive);
    EXPECT_EQ(Peak(l, 0) + Peak(r, 0), 0.0f);

    std::unique_ptr<Vorn::Pan> refused(BinauralPanningDirect::Create(4, 3));
    EXPECT_NE(dynamic_cast<Vorn::NullPanning*>(refused.get()), nullptr);
}

TEST(BinauralDirect, ManySourcesProcessWithoutAllocation)
{
    BinauralPanningDirect pan(32, 2);
    pan.Configure(Rate, 256, true);
    for (unsigned int i = 0; i < 32; ++i)
        pan.SetSourcePosition(i, {std::cos(0.2f * i), std::sin(0.2f * i), 0.1f}, false);
    std::vector<std::vector<float>> inputs(32, std::vector<float>(256, 0.1f));
    std::vector<float*> ins;
    for (auto& v : inputs)
        ins.push_back(v.data());
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    vorntest::AllocationScope scope;
    for (int b = 0; b < 8; ++b)
        pan.Process(outs, ins.data(), 256);
    EXPECT_EQ(scope.Count(), 0u);
}

TEST(BinauralDirect, LoadedSetsRetypeTheUnitsAndRefusedOnesChangeNothing)
{
    BinauralPanningDirect pan(1, 2);
    pan.Configure(Rate, 128, true);
    bool loaded = false;
    try {
        loaded = pan.LoadFromFile(fixture("fir.hrtf").c_str());
    } catch (tarnodsp::TarnoDspException const&) {
        GTEST_SKIP() << "SDIF set files are not readable in this build";
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(pan.GetHrtfFilterType(), Vorn::HRTFFilterFIR);
    EXPECT_EQ(pan.GetVoice(0).left.GetNumCoefficients(), 8u);
    EXPECT_EQ(pan.GetHrtfHeaderInfos()->filterType, Vorn::FIR);

    // FIR units carry the taps of the nearest point: an impulse returns them.
    pan.SetSourcePosition(0, {0, 1, 0}, false);
    std::vector<float> left, right;
    Render(pan, std::vector<float>(1024, 0.0f), 128, left, right);
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    Render(pan, x, 64, left, right);
    Vorn::HrtfPoint const& point = pan.GetHrtf().GetNearestHrtfPoint({0, 1, 0});
    for (unsigned int k = 0; k < 8; ++k) {
        EXPECT_NEAR(left[k], 0.70710677f * point.coefficients[k], 1e-5) << k;
        EXPECT_NEAR(right[k], 0.70710677f * point.coefficients[8 + k], 1e-5) << k;
    }

    // Sets without points or with filters of length 0 are refused at load;
    // the panner keeps the set it has.
    for (char const* name : {"zero_length.hrtf", "zero_channels.hrtf", "no_frames.hrtf"}) {
        bool accepted = true;
        try {
            accepted = pan.LoadFromFile(fixture(name).c_str());
        } catch (tarnodsp::TarnoDspException const&) {
            accepted = false;
        }
        EXPECT_FALSE(accepted) << name;
        EXPECT_EQ(pan.GetVoice(0).left.GetNumCoefficients(), 8u) << name;
    }

    ASSERT_TRUE(pan.LoadFromFile(""));  // the built-in set
    EXPECT_EQ(pan.GetHrtfFilterType(), Vorn::HRTFFilterBiquadCascade);
    EXPECT_EQ(pan.GetVoice(0).right.GetNumStages(), 6u);
}

// Only biquad-cell and FIR sets can run in the filtering units.
TEST(BinauralDirect, SetFilterFormsTheUnitsCanRun)
{
    struct Case {
        Vorn::HrtfFilterType form;
        bool accepted;
        Vorn::HRTFFilterType unit;
    } const cases[] = {{Vorn::BiquadCells, true, Vorn::HRTFFilterBiquadCascade},
                       {Vorn::FIR, true, Vorn::HRTFFilterFIR},
                       {Vorn::FFT, false, Vorn::HRTFFilterCopy},
                       {Vorn::MultiChannel, false, Vorn::HRTFFilterCopy},
                       {Vorn::ARMA, false, Vorn::HRTFFilterCopy},
                       {Vorn::SH_COEFF, false, Vorn::HRTFFilterCopy}};
    for (auto const& c : cases) {
        Vorn::HRTFFilterType unit = Vorn::HRTFFilterCopy;
        EXPECT_EQ(Vorn::ToHRTFFilterType(c.form, unit), c.accepted) << c.form;
        EXPECT_EQ(unit, c.unit) << c.form;
    }
}

// Both ears of a source read one ITD line: each ear must still give, to the
// bit, what a unit with a line of its own gives (grown to the same length,
// so that a sub-sample delay's read of the oldest cell agrees), also when a
// head large enough for tens of ms grows the line for the right ear alone,
// and when the long ear then jumps to the left. Every path: alone, sources
// added in lanes, and panners prepared together.
TEST(BinauralDirect, EarsOnOneLineGiveWhatUnitsOfTheirOwnGive)
{
    unsigned int const block = 64;
    float const radius = 8.0f;  // about 60 ms between the ears at the side
    float const glideMs = 120.0f;  // slower than a sample a sample
    enum Path { Alone, Lanes, Together };
    for (Path path : {Alone, Lanes, Together}) {
        SCOPED_TRACE(testing::Message() << "path " << path);
        unsigned int const sources = path == Lanes ? 3 : 1;
        std::vector<std::unique_ptr<BinauralPanningDirect>> pans;
        for (unsigned int k = 0; k < (path == Together ? 3u : 1u); ++k) {
            pans.emplace_back(new BinauralPanningDirect(sources, 2));
            pans.back()->Configure(Rate, block, true);
            pans.back()->SetITDType(BinauralPanning::WoodworthModel);
            pans.back()->SetListenerHeadRadius(radius);
            pans.back()->SetInterpolationTime(glideMs);
        }
        unsigned int const voices = static_cast<unsigned int>(pans.size()) * sources;
        std::vector<std::unique_ptr<Vorn::HrtfFiltering>> units;
        for (unsigned int i = 0; i < 2 * voices; ++i) {
            units.emplace_back(new Vorn::HrtfFiltering(Vorn::HRTFFilterBiquadCascade, true));
            units.back()->SetNumCoefficients(pans[0]->GetHrtf().GetNumCoefficients());
            units.back()->Configure(Rate, block, true);
            units.back()->SetInterpolationTime(glideMs);
        }
        auto place = [&](unsigned int i, CartesianVector const& p, bool immediate) {
            pans[i / sources]->SetSourcePosition(i % sources, p, immediate);
            Vorn::HrtfPoint const& point = pans[0]->GetHrtf().GetNearestHrtfPoint(p);
            float l = 0.0f, r = 0.0f;
            BinauralPanning::ComputeMonauralDelays(BinauralPanning::WoodworthModel, p, point, radius, l, r);
            units[2 * i]->GrowItdLine(std::max(l, r));
            units[2 * i + 1]->GrowItdLine(std::max(l, r));
            units[2 * i]->SetDelay(l, immediate);
            units[2 * i + 1]->SetDelay(r, immediate);
            units[2 * i]->SetCoefficients(point.coefficients.data(), point.filterLength, immediate);
            units[2 * i + 1]->SetCoefficients(point.coefficients.data() + point.filterLength, point.filterLength,
                                              immediate);
        };
        std::vector<std::vector<float>> in(voices, std::vector<float>(block));
        std::vector<std::vector<float>> out(2 * pans.size(), std::vector<float>(block));
        std::vector<float> ear(block), l(block), r(block);
        std::uint32_t seed = 9;
        for (unsigned int b = 0; b < 200; ++b) {
            // Ahead, then gliding to the left (the right ear's delay grows),
            // then a jump to the right, then gliding back ahead.
            for (unsigned int i = 0; i < voices; ++i) {
                float const s = 0.2f * static_cast<float>(i);
                if (b == 0)
                    place(i, {s, 1.0f, 0.0f}, true);
                else if (b == 10)
                    place(i, {-1.0f, 0.1f * s, 0.0f}, false);
                else if (b == 100)
                    place(i, {1.0f, -0.1f * s, 0.2f}, true);
                else if (b == 130)
                    place(i, {-s, 1.0f, 0.0f}, false);
                for (float& v : in[i]) {
                    seed = seed * 1664525u + 1013904223u;
                    v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
                }
            }
            for (auto& o : out)
                std::fill(o.begin(), o.end(), 0.0f);
            std::vector<float*> ins, outs;
            for (auto& v : in)
                ins.push_back(v.data());
            for (auto& o : out)
                outs.push_back(o.data());
            if (path == Alone) {
                pans[0]->Process(outs.data(), ins.data(), block);
            } else if (path == Lanes) {
                pans[0]->ProcessAdding(outs.data(), ins.data(), block);
            } else {
                std::vector<BinauralPanningDirect*> raw;
                for (auto& p : pans)
                    raw.push_back(p.get());
                BinauralPanningDirect::PrepareTogether(raw.data(), ins.data(), static_cast<unsigned int>(raw.size()),
                                                       block);
                for (unsigned int k = 0; k < pans.size(); ++k)
                    pans[k]->ProcessAdding(outs.data() + 2 * k, ins.data() + k, block);
            }
            for (unsigned int k = 0; k < pans.size(); ++k) {
                std::fill(l.begin(), l.end(), 0.0f);
                std::fill(r.begin(), r.end(), 0.0f);
                for (unsigned int j = 0; j < sources; ++j) {
                    unsigned int const i = k * sources + j;
                    for (unsigned int e = 0; e < 2; ++e) {
                        units[2 * i + e]->Process(ear.data(), in[i].data(), block);
                        std::vector<float>& sum = e == 0 ? l : r;
                        for (unsigned int f = 0; f < block; ++f)
                            sum[f] += Vorn::BinauralSqrt2Div2 * ear[f];
                    }
                }
                ASSERT_EQ(out[2 * k], l) << "block " << b << ", panner " << k;
                ASSERT_EQ(out[2 * k + 1], r) << "block " << b << ", panner " << k;
            }
        }
    }
}

// Hosts may hand the input buffer in as an output: the result is the same.
TEST(BinauralDirect, OutputThatIsTheInputGivesTheSameResult)
{
    auto render = [](bool inPlace) {
        BinauralPanningDirect pan(1, 2);
        pan.Configure(Rate, 128, true);
        pan.SetSourcePosition(0, {0.7f, 0.7f, 0}, false);
        std::vector<float> const x = Sine(1024, 0.2L);
        std::vector<float> left, right;
        for (std::size_t start = 0; start < x.size(); start += 128) {
            std::vector<float> a(x.begin() + start, x.begin() + start + 128), b(128), c(128);
            float* ins[1] = {a.data()};
            float* outs[2] = {inPlace ? a.data() : b.data(), c.data()};
            pan.Process(outs, ins, 128);
            left.insert(left.end(), outs[0], outs[0] + 128);
            right.insert(right.end(), c.begin(), c.end());
        }
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    EXPECT_EQ(render(true), render(false));
}

namespace {

// Left-ear delay minus right-ear delay in ms as the table's delays were
// measured: both ears through a 4th-order Butterworth low pass at 1.5 kHz,
// the lag of their cross-correlation peak, refined to a fraction of a sample
// by a parabola through the peak.
double LowPassInterauralDelay(std::vector<float> left, std::vector<float> right)
{
    auto lowPass = [](std::vector<float>& x) {
        for (double q : {0.54119610, 1.30656296}) {
            double const w = 2 * 3.14159265358979 * 1500.0 / Rate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
            double const a0 = 1 + alpha, b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, a1 = -2 * c / a0,
                         a2 = (1 - alpha) / a0;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (float& v : x) {
                double const y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
                x2 = x1;
                x1 = v;
                y2 = y1;
                y1 = y;
                v = static_cast<float>(y);
            }
        }
    };
    lowPass(left);
    lowPass(right);
    int const maxLag = 64;
    std::vector<double> correlation(2 * maxLag + 1, 0.0);
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        for (std::size_t n = 0; n < left.size(); ++n) {
            long const m = static_cast<long>(n) - lag;
            if (m >= 0 && m < static_cast<long>(right.size()))
                correlation[static_cast<std::size_t>(lag + maxLag)] += static_cast<double>(left[n]) * right[m];
        }
    std::size_t peak = 1;
    for (std::size_t i = 1; i + 1 < correlation.size(); ++i)
        if (correlation[i] > correlation[peak])
            peak = i;
    double const y0 = correlation[peak - 1], y1 = correlation[peak], y2 = correlation[peak + 1];
    double const offset = 0.5 * (y0 - y2) / (y0 - 2 * y1 + y2);
    return (static_cast<double>(peak) - maxLag + offset) / Rate * 1000.0;
}

}  // namespace

// The built-in set renders the interaural delay of the measurements: on the
// horizon it follows the spherical head (Woodworth, 8.75 cm) within what
// KEMAR itself differs from it (about 46 us rms), lateral sources included;
// measured as the table's delays were, through the ears' filters. (The rows at
// +-90 degrees keep given delays and are left out.)
TEST(BinauralDirect, BuiltInSetRendersTheMeasuredInterauralDelay)
{
    double sumSquares = 0.0;
    int count = 0;
    double lateral[2] = {0.0, 0.0};
    for (int azimuth = -165; azimuth <= 180; azimuth += 15) {
        if (azimuth == 90 || azimuth == -90)
            continue;
        BinauralPanningDirect pan(1, 2);
        pan.Configure(Rate, 256, true);
        double const a = azimuth * 3.14159265358979 / 180.0;
        pan.SetSourcePosition(0, CartesianVector(static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)), 0.f),
                              false);
        std::vector<float> left, right;
        Render(pan, std::vector<float>(4096, 0.0f), 256, left, right);  // delay glide and fade settle
        std::vector<float> x(1024, 0.0f);
        x[0] = 1.0f;
        Render(pan, x, 256, left, right);
        double const itd = LowPassInterauralDelay(left, right);  // left ear later for a source on the right
        double const lateralAngle = std::asin(std::fabs(std::sin(a)));
        double const woodworth =
            (std::sin(a) >= 0 ? 1.0 : -1.0) * 0.0875 / 343.0 * (lateralAngle + std::sin(lateralAngle)) * 1000.0;
        sumSquares += (itd - woodworth) * (itd - woodworth);
        ++count;
        if (azimuth == 75)
            lateral[0] = itd;
        if (azimuth == -105)
            lateral[1] = itd;
    }
    EXPECT_LT(1000.0 * std::sqrt(sumSquares / count), 60.0);  // us
    EXPECT_GT(lateral[0], 0.60);
    EXPECT_LT(lateral[0], 0.72);
    EXPECT_LT(lateral[1], -0.60);
    EXPECT_GT(lateral[1], -0.72);
}
