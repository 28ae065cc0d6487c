// The binaural panner base: ITD models against the published formulas,
// their name table, listener transforms and the update rules.
#include "pan/VornBinauralPanning.h"

#include "BinauralTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Vorn::BinauralPanning;
using Vorn::CartesianVector;
using Vorn::HrtfPoint;
using binauraltest::Pi;

namespace {

// Records what the base hands to a model.
class ProbePanning : public BinauralPanning {
public:
    explicit ProbePanning(unsigned int n) : BinauralPanning(n, 2) {}
    // Rendering is left empty because these tests check delays and positions, not audio.
    void Process(float**, float**, unsigned long, short const*) override {}
    void ProcessAdding(float**, float**, unsigned long, short const*) override {}
    void SetSamplerate(float sr) override { samplerate = sr; }
    void SetMaxBlockSize(unsigned int n) override { buffersize = n; }
    void Clear() override {}
    void SetInterpolationTime(float) override {}
    bool LoadFromFile(char const*) override { return false; }
    void SetFilterCrossFadeTime(float) override {}
    void SetFIRFiltersImplementationMethod(tarnodsp::Filter::FIRImplementation) override {}
    // Stores the radius in the inherited member and sends no positions, which is what UpdateRules
    // relies on when it expects no records after a radius change.
    void SetListenerHeadRadius(float r) override { headRadius = r; }
    Vorn::HrtfHeaderInfos const* GetHrtfHeaderInfos() const override { return nullptr; }

    // One entry per call, in call order, with immediates kept in step. Setters can add entries
    // too, so tests clear the record just before the step they measure.
    std::vector<CartesianVector> received;
    std::vector<bool> immediates;

protected:
    // The source index is dropped, so tests can count updates but cannot tell which source each
    // one belonged to.
    void setSourceRelativePosition(unsigned int, CartesianVector const& p, bool immediate) override
    {
        received.push_back(p);
        immediates.push_back(immediate);
    }
};

// Half the interaural time difference (ms) from the published formulas, in
// long double, from the Cartesian direction (x right, y front, z up).
long double HalfItd(BinauralPanning::ITDType type, CartesianVector const& v, long double a, long double itd)
{
    // In m/s, so lengths are in metres. The value must match the panner's: with 343 a side source
    // at 0.0875 m would shift by about 0.006 ms, far beyond the 2e-5 tolerance.
    long double const c = 340.0L;
    long double const x = v.x, y = v.y, z = v.z;
    long double const d = std::sqrt(x * x + y * y + z * z);
    long double const azimuth = std::atan2(x, y);  // from the front, towards the right
    long double const horizontal = std::sqrt(x * x + y * y);
    // The d > 0 guards avoid 0/0 for a zero vector, which then counts as straight ahead.
    long double const cosElevation = d > 0 ? horizontal / d : 1.0L;
    long double const lateral = d > 0 ? std::asin(x / d) : 0.0L;  // interaural lateral angle
    // Front-back folded horizontal angle.
    long double folded = azimuth;
    // Mirrors rear directions to the front while keeping the sine. For (2, -1) the azimuth of
    // about 116.6 degrees becomes 63.4, and straight behind becomes 0.
    if (folded > Pi / 2)
        folded = Pi - folded;
    else if (folded < -Pi / 2)
        folded = -Pi - folded;
    long double const ms = 1000.0L / c;
    switch (type) {
    case BinauralPanning::BasicModel: {
        // Straight paths from a point at max(a, d) in the horizontal direction to ears at (-a, 0) and (a, 0).
        long double const D = std::max(a, d);
        // Uses the full 3D distance along the horizontal azimuth, so elevation does not shorten
        // the path. A source straight up has atan2(0, 0) = 0 and is treated as in front.
        long double const sx = D * std::sin(azimuth), sy = D * std::cos(azimuth);
        long double const toLeft = std::hypot(sx + a, sy);
        long double const toRight = std::hypot(sx - a, sy);
        // Positive when the left ear is later, that is, for a source on the right. For (1, 0, 0)
        // and a = 0.0875 the paths are 1.0875 and 0.9125 m, giving 0.257 ms.
        return 0.5L * (toLeft - toRight) * ms;
    }
    case BinauralPanning::WoodworthModel:
        return 0.5L * a / c * (folded + std::sin(folded)) * 1000.0L;
    case BinauralPanning::LarcherJotModel:
        // The lateral angle already contains elevation. On the horizon it equals the folded
        // azimuth, so this model, Woodworth and Savioja agree there.
        return 0.5L * a / c * (lateral + std::sin(lateral)) * 1000.0L;
    case BinauralPanning::SaviojaModel:
        return 0.5L * a / c * (folded + std::sin(folded)) * cosElevation * 1000.0L;
    case BinauralPanning::MillerModel: {
        // Shortest path around a rigid sphere to each ear: straight when the
        // ear is visible, tangent plus arc when it is shadowed.
        long double const D = std::max(a, d);
        // Angle at the sphere's centre between the source and the point where its tangent touches.
        // It is 0 when D equals a, so the whole path is then arc.
        long double const beta = std::acos(a / D);
        auto path = [&](long double cosGamma) {
            long double const gamma = std::acos(cosGamma);
            // Law of cosines for a visible ear. Both branches give sqrt(D * D - a * a) at gamma =
            // beta, so the path has no jump at the shadow edge.
            if (gamma < beta)
                return std::sqrt(D * D + a * a - 2 * a * D * cosGamma);
            return std::sqrt(D * D - a * a) + a * (gamma - beta);
        };
        // The sine of the lateral angle is the cosine of the angle between source and right ear;
        // the left ear lies opposite, hence -s.
        long double const s = std::sin(lateral);
        return 0.5L * (path(-s) - path(s)) * ms;
    }
    case BinauralPanning::NoITD:
        return 0.0L;
    default:
        return 0.5L * itd;
    }
}

}  // namespace

TEST(BinauralItdNames, EveryWrittenNameSelectsItsModelAgain)
{
    for (int v = 0; v <= 6; ++v) {
        auto const type = static_cast<BinauralPanning::ITDType>(v);
        EXPECT_EQ(BinauralPanning::GetITDType(BinauralPanning::GetITDTypeName(type)), type)
            << BinauralPanning::GetITDTypeName(type);
    }
    struct Case {
        char const* name;
        int value;
    } const cases[] = {{"NoITD", 6},       {"none", 6},          {"larchetjot", 3}, {"larcherjot", 3},
                       {"woodworth3D", 3}, {"MillerModel", 5},   {"Basic", 2},      {"", 2},
                       {"SaviojaModel", 4}, {"SphericalHeadBasicModel", 0}};
    for (auto const& c : cases)
        EXPECT_EQ(BinauralPanning::GetITDType(c.name), c.value) << c.name;
    EXPECT_STREQ(BinauralPanning::GetITDTypeName(static_cast<BinauralPanning::ITDType>(7)), "");
    EXPECT_STREQ(BinauralPanning::GetITDTypeName(static_cast<BinauralPanning::ITDType>(42)), "measurement");

    ProbePanning probe(1);
    // Set by one spelling, read back and set again: the name the panner reports must itself be
    // accepted and lead to the same model.
    probe.SetITDType("larchetjot");
    std::string name;
    probe.GetCurrentITDType(name);
    probe.SetITDType(name.c_str());
    EXPECT_EQ(probe.GetCurrentITDType(), BinauralPanning::LarcherJotModel);
}

TEST(BinauralItdModels, AgreeWithPublishedFormulas)
{
    // Covers the axes, front and back, steep elevations, and one point about 5.4 cm from the
    // centre, which is inside both head radii and exercises the max(a, d) clamp.
    std::vector<CartesianVector> const directions = {
        {1, 0, 0},      {-1, 0, 0},    {0, 1, 0},       {0, -1, 0},    {0.3f, 0.5f, 0.7f},
        {2, -1, -0.5f}, {-0.4f, -3, 1}, {0.05f, 0.02f, 0}, {0.7f, 0.7f, 0}, {-5, 2, -3},
        {0, 0, 1},      {0.1f, -0.2f, -2}};
    // Both radii keep the half difference below 1 ms, as the sum check needs: Woodworth at the
    // side with 0.12 m gives about 0.45 ms.
    float const radii[] = {0.0875f, 0.12f};
    for (int model = 0; model <= 6; ++model) {
        auto const type = static_cast<BinauralPanning::ITDType>(model);
        for (float a : radii) {
            for (auto const& v : directions) {
                HrtfPoint point;
                // Only the measurement model may use this value; a geometric model that picked it
                // up would miss its formula.
                point.itd = 0.37f;
                // Negative start values make an output that is not written fail the checks below.
                float left = -1, right = -1;
                BinauralPanning::ComputeMonauralDelays(type, v, point, a, left, right);
                long double const b = HalfItd(type, v, a, point.itd);
                SCOPED_TRACE(testing::Message() << "model " << model << " a " << a << " at (" << v.x << ", "
                                                << v.y << ", " << v.z << ")");
                EXPECT_NEAR(left - right, static_cast<double>(2 * b), 2e-5);
                EXPECT_GE(left, 0.0f);
                EXPECT_GE(right, 0.0f);
                // Below 1 ms of half difference the common offset is 1 ms.
                EXPECT_NEAR(left + right, 2.0, 1e-5);
            }
        }
    }
}

TEST(BinauralItdModels, FarSourcesKeepTheirDelay)
{
    // The path models must not lose the ears' path difference in float lengths
    // of the size of the distance; beyond 1e9 m it is that of 1e9 m.
    std::vector<CartesianVector> const directions = {{1, 0, 0}, {0.5f, 0.8f, 0.3f}, {-0.9f, -0.2f, 0.1f}};
    for (int model = 0; model <= 6; ++model) {
        auto const type = static_cast<BinauralPanning::ITDType>(model);
        for (auto const& u : directions) {
            // At 1e7 m neighbouring floats are 1 m apart, more than the whole head, and from 1e20
            // m the squared distance overflows a float.
            for (float distance : {1e3f, 1e5f, 1e7f, 1e9f, 1e20f, 3e38f / 2}) {
                CartesianVector const v(u.x * distance, u.y * distance, u.z * distance);
                float const reference = std::min(distance, 1e9f);
                CartesianVector const r(u.x * reference, u.y * reference, u.z * reference);
                // Left at its defaults: the measurement model is compared with an ITD of 0 here,
                // so a new HrtfPoint must hold itd 0.
                HrtfPoint point;
                float left = -1, right = -1;
                BinauralPanning::ComputeMonauralDelays(type, v, point, 0.0875f, left, right);
                EXPECT_NEAR(left - right, static_cast<double>(2 * HalfItd(type, r, 0.0875L, 0.0L)), 2e-5)
                    << "model " << model << " at " << distance << " m along (" << u.x << ", " << u.y << ", "
                    << u.z << ")";
            }
        }
    }
}

TEST(BinauralItdModels, WorkedValues)
{
    HrtfPoint point;
    float left, right;
    // Half difference: 0.5 * 0.0875 / 340 * (pi / 2 + 1) * 1000 = 0.331 ms, added to the 1 ms
    // offset for the left ear and taken from it for the right.
    BinauralPanning::ComputeMonauralDelays(BinauralPanning::WoodworthModel, {1, 0, 0}, point, 0.0875f, left, right);
    EXPECT_NEAR(left, 1.331, 1e-3);
    EXPECT_NEAR(right, 0.669, 1e-3);

    // Straight behind must give equal delays. Without the front-back fold, Woodworth would see an
    // angle of pi and be off by about 0.40 ms per ear.
    for (int model : {1, 3, 4}) {
        BinauralPanning::ComputeMonauralDelays(static_cast<BinauralPanning::ITDType>(model), {0, -1, 0}, point,
                                               0.0875f, left, right);
        EXPECT_NEAR(left, 1.0f, 1e-6) << model;
        EXPECT_NEAR(right, 1.0f, 1e-6) << model;
    }
    struct Measured {
        float itd, left, right;
    } const measured[] = {{3.0f, 3.0f, 0.0f}, {-0.4f, 0.8f, 1.2f}, {-2.5f, 0.0f, 2.5f}};
    // The common offset is the larger of 1 ms and half the ITD's magnitude, so no delay goes
    // negative: 3.0 gives 1.5 + 1.5 and 1.5 - 1.5, while -0.4 gives 1 - 0.2 and 1 + 0.2.
    for (auto const& m : measured) {
        point.itd = m.itd;
        BinauralPanning::ComputeMonauralDelays(BinauralPanning::ITDFromMeasurement, {1, 2, 3}, point, 0.0875f,
                                               left, right);
        EXPECT_FLOAT_EQ(left, m.left);
        EXPECT_FLOAT_EQ(right, m.right);
    }
    // A non-finite direction still ends and gives finite delays.
    float const nan = std::nanf("");
    BinauralPanning::ComputeMonauralDelays(BinauralPanning::MillerModel, {nan, 1, 0}, point, 0.0875f, left, right);
    EXPECT_TRUE(std::isfinite(left) && std::isfinite(right));
}

TEST(BinauralListener, YawAndPositionGiveRelativePositions)
{
    ProbePanning probe(2);
    // Positive yaw turns the listener to the right, so a source in front ends up on the left at
    // (-1, 0, 0).
    probe.SetListenerYaw(90.0f);
    probe.received.clear();
    probe.SetSourcePosition(0, {0, 1, 0}, false);
    ASSERT_EQ(probe.received.size(), 1u);
    EXPECT_NEAR(probe.received[0].x, -1.0f, 1e-6);
    EXPECT_NEAR(probe.received[0].y, 0.0f, 1e-6);

    // Yaw goes back to 0 so that the result is the plain difference, (1, 3, 5) - (1, 2, 3) = (0,
    // 1, 2).
    probe.SetListenerYaw(0.0f);
    probe.SetListenerPosition({1, 2, 3});
    probe.received.clear();
    probe.immediates.clear();
    probe.SetSourcePosition(1, {1, 3, 5}, true);
    ASSERT_EQ(probe.received.size(), 1u);
    EXPECT_FLOAT_EQ(probe.received[0].x, 0.0f);
    EXPECT_FLOAT_EQ(probe.received[0].y, 1.0f);
    EXPECT_FLOAT_EQ(probe.received[0].z, 2.0f);
    EXPECT_TRUE(probe.immediates[0]);
}

TEST(BinauralListener, UpdateRules)
{
    ProbePanning probe(3);
    probe.received.clear();
    probe.SetITDType(BinauralPanning::ITDFromMeasurement);  // the current one
    EXPECT_TRUE(probe.received.empty());
    // A real change of model resends each of the three sources, since their delays depend on it.
    probe.SetITDType(BinauralPanning::MillerModel);
    EXPECT_EQ(probe.received.size(), 3u);
    probe.received.clear();
    probe.SetListenerYaw(0.0f);  // unchanged, still recomputes
    EXPECT_EQ(probe.received.size(), 3u);
    probe.received.clear();
    probe.SetListenerHeadRadius(0.2f);
    EXPECT_TRUE(probe.received.empty());

    // Out-of-range indices and non-finite positions are ignored.
    probe.SetSourcePosition(3, {1, 0, 0}, false);
    probe.SetSourcePosition(0, {std::nanf(""), 0, 0}, false);
    EXPECT_TRUE(probe.received.empty());

    // Growing from 3 to 5 inputs makes index 4 valid, where index 3 was refused above.
    probe.SetNumInputs(5);
    EXPECT_EQ(probe.GetNumInputs(), 5u);
    probe.received.clear();
    probe.SetSourcePosition(4, {0, 2, 0}, false);
    EXPECT_EQ(probe.received.size(), 1u);
}
