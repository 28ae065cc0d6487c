/*
 * Checks the values a Ruzo operator computes against worked numbers. The tests build operators of
 * their own, change a few inputs, and read the result through the criterion and factor getters or
 * from a filled SourceDspParameters. A distance change moves both the presence and the delay,
 * while yaw and aperture act on the band gains of the direct filter. Exact comparisons are used
 * where a value is a stored constant or a limit, and tolerances where it comes out of a
 * conversion.
 */
#include "room/VornRuzo.h"

#include <gtest/gtest.h>

#include <cmath>

using Vorn::HLShelfParameters;
using Vorn::Ruzo;
using Vorn::SourceDspParameters;

namespace {
float const Deg = 3.14159265358979f / 180.0f;
}

TEST(Ruzo, FreshOperatorReadout)
{
    Ruzo ruzo;
    SourceDspParameters p;
    Vorn::ReverbDspParameters r;
    ruzo.GetDspParameters(p, r);
    EXPECT_NEAR(p.directFilter.gain, -10.74f, 0.01f);
    EXPECT_EQ(p.directFilter.gainLow, 0.0f);
    EXPECT_EQ(p.directFilter.gainMed, 0.0f);
    EXPECT_EQ(p.directFilter.gainHigh, 0.0f);
    EXPECT_EQ(p.directFilter.freqLow, 250.0f);
    EXPECT_EQ(p.directFilter.freqHigh, 4000.0f);
    for (float g : {p.roomFilter.gainLow, p.roomFilter.gainMed, p.roomFilter.gainHigh})
        EXPECT_NEAR(g, -3.145f, 0.002f);
    EXPECT_EQ(p.roomFilter.gain, 0.0f);
    EXPECT_NEAR(p.earlyFilter.gain, -18.04f, 0.01f);
    EXPECT_EQ(p.earlyFilter.freqLow, 250.0f);
    EXPECT_EQ(p.earlyFilter.freqHigh, 8000.0f);
    EXPECT_NEAR(p.clusterFilter.gain, -15.37f, 0.01f);
    EXPECT_NEAR(p.reverbGain, -18.17f, 0.01f);
    // No delay, because a fresh operator has distance 1 and radius 1, and only the part beyond the
    // radius counts.
    EXPECT_EQ(p.delay, 0.0f);
    EXPECT_EQ(r.gain, 1.0f);
    EXPECT_FLOAT_EQ(r.decayTime, 1.995f);
    EXPECT_FLOAT_EQ(r.relativeDecayHigh, 0.5f);
}

// The drop applies to the change of distance. The logarithmic model takes the full 6 dB per
// doubling, while the linear one takes 0.6 dB for the same step from 1 m to 2 m.
TEST(Ruzo, DistanceLaw)
{
    struct Case {
        Ruzo::DropModel model;
        float expectedDrop;  // dB from 1 m to 2 m with drop 6
    };
    for (Case c : {Case{Ruzo::Logarithmic, 6.0f}, Case{Ruzo::Linear, 0.6f}}) {
        Ruzo ruzo;
        ruzo.SetDropModel(c.model);
        float const before = ruzo.GetSourcePresenceCrit();
        ruzo.SetDistance(2.0f);
        EXPECT_NEAR(ruzo.GetSourcePresenceCrit(), before - c.expectedDrop, 1e-3f);
        // Three factor units make one decibel, so 90 falls to 72 with the logarithmic model and to
        // 88.2 with the linear one.
        EXPECT_NEAR(ruzo.GetSourcePresenceFact(), 90.0f - 3.0f * c.expectedDrop, 2e-3f);
        // Going back has to cancel the drop, so that moving a source to and fro does not make its
        // presence drift.
        ruzo.SetDistance(1.0f);
        EXPECT_NEAR(ruzo.GetSourcePresenceCrit(), before, 1e-3f);
    }
}

TEST(Ruzo, PresenceStopsAtZeroDecibels)
{
    Ruzo ruzo;
    ruzo.SetDistance(10.0f);
    // Factor 115 lies 5 units under 120, which is about -1.7 dB. Adding 20 dB would pass zero, so
    // the criterion stops at 0 dB and the factor at 120.
    ruzo.SetSourcePresenceFact(115.0f);
    ruzo.SetDistance(1.0f);  // would rise by about 20 dB
    EXPECT_EQ(ruzo.GetSourcePresenceCrit(), 0.0f);
    EXPECT_EQ(ruzo.GetSourcePresenceFact(), 120.0f);
}

TEST(Ruzo, DelayAndDistanceBeyondTheRadius)
{
    Ruzo ruzo;
    ruzo.SetDistance(3.5f);
    SourceDspParameters p;
    ruzo.GetSourceDspParameters(p);
    EXPECT_FLOAT_EQ(p.distance, 2.5f);
    // The delay is 3 per unit of distance beyond the radius: 2.5 * 3 = 7.5.
    EXPECT_FLOAT_EQ(p.delay, 7.5f);
    // A new radius leaves the stored distance of 3.5 alone, hence 3.5 - 5 = -1.5. The lower limit
    // is applied only when the distance is set again.
    ruzo.SetRadius(5.0f);
    ruzo.GetSourceDspParameters(p);
    EXPECT_FLOAT_EQ(p.distance, -1.5f);
    ruzo.SetDistance(3.5f);  // raised to the radius
    ruzo.GetSourceDspParameters(p);
    EXPECT_FLOAT_EQ(p.distance, 0.0f);
    ruzo.SetDistance(1000.0f);
    EXPECT_EQ(ruzo.GetDistance(), 100.0f);
}

TEST(Ruzo, DirectivityAttenuationFacingAway)
{
    Ruzo ruzo;
    ruzo.SetYaw(3.14159265f);
    SourceDspParameters p;
    ruzo.GetSourceDspParameters(p);
    // The attenuation is -3 dB * (1 - cos(angle)) / (1 - cos(aperture)), which gives -3 dB at the
    // aperture angle itself. Facing away, 1 - cos(180) is 2, and with 80 degrees the result is -6
    // / 0.826 = -7.26 dB.
    float const expected = -3.0f * 2.0f / (1.0f - std::cos(80.0f * Deg));
    EXPECT_NEAR(expected, -7.26f, 0.01f);
    EXPECT_NEAR(p.directFilter.gainLow, expected, 1e-3f);
    EXPECT_NEAR(p.directFilter.gainMed, expected, 1e-3f);
    EXPECT_NEAR(p.directFilter.gainHigh, expected, 1e-3f);
}

TEST(Ruzo, BandAperturesFollowTheOmniGains)
{
    // The gains are overall, low, mid and high, so the omni response is 6 dB down in the low band
    // and 3 dB down in the high band against a flat axis. The weaker the omni gain of a band, the
    // narrower its aperture gets, while the mid band keeps the 80 degrees given.
    HLShelfParameters omni(0, -6, 0, -3, 250, 4000), axis;
    Vorn::Aperture a(80.0f * Deg);
    Vorn::Aperture::applyApertureConstraints(omni, axis, a);
    EXPECT_NEAR(a.angleLow / Deg, 22.8f, 0.1f);
    EXPECT_NEAR(a.angleMid / Deg, 80.0f, 1e-3f);
    EXPECT_NEAR(a.angleHigh / Deg, 36.9f, 0.1f);
    EXPECT_NEAR(Vorn::Aperture::minOmniGain, 0.0109589f, 1e-6f);
    EXPECT_NEAR(Vorn::Aperture::maxOmniGain, 0.7213475f, 1e-6f);
}

TEST(Ruzo, BandsWiderThanTheMidBandFallOffNoFaster)
{
    // Omni mid 6 dB under the axis, low and high omni: the low and high
    // bands are about 3.5 times as wide as the mid band, past 180 degrees
    // for the wider apertures. Seen from the side, a wider band may not be
    // attenuated more than the mid band, and at the full sphere it is -1.5 dB.
    for (float degrees : {60.0f, 80.0f, 140.0f, 180.0f}) {
        Ruzo ruzo;
        ruzo.SetOmniFilterParameters(HLShelfParameters(0, 0, -6, 0, 250, 4000));
        ruzo.SetYaw(90.0f * Deg);
        ruzo.SetAperture(Vorn::Aperture(degrees * Deg));
        SourceDspParameters p;
        ruzo.GetSourceDspParameters(p);
        // At 90 degrees 1 - cos(angle) is 1, so the mid band gets -6 dB for an aperture of 60
        // degrees and -1.5 dB for 180.
        float const mid = -3.0f / (1.0f - std::cos(degrees * Deg));
        EXPECT_NEAR(p.directFilter.gainMed, mid, 1e-3f) << degrees;
        // Warmth and brilliance are part of the band gains too. Subtracting them leaves the
        // directivity alone.
        EXPECT_NEAR(p.directFilter.gainLow - ruzo.GetSourceWarmthCrit(), -1.5f, 1e-3f) << degrees;
        EXPECT_NEAR(p.directFilter.gainHigh - ruzo.GetSourceBrillanceCrit(), -1.5f, 1e-3f) << degrees;
        // At 180 degrees both sides are -1.5 dB, so the small margin absorbs rounding.
        EXPECT_GE(p.directFilter.gainLow - ruzo.GetSourceWarmthCrit(), p.directFilter.gainMed - 1e-4f) << degrees;
    }
}

// Name matching is case-sensitive, and an unknown or null name selects Linear. The reverse lookup
// falls back to "log2" instead, and "logarithmic" also reads back as "log2".
TEST(Ruzo, DropModelNames)
{
    struct Case {
        char const* name;
        Ruzo::DropModel model;
    };
    Case const cases[] = {{"logarithmic", Ruzo::Logarithmic}, {"log2", Ruzo::Logarithmic}, {"linear", Ruzo::Linear},
                          {"Log2", Ruzo::Linear},           {"cubic", Ruzo::Linear},   {nullptr, Ruzo::Linear}};
    for (Case const& c : cases) {
        Ruzo ruzo;
        ruzo.SetDropModel(c.name);
        EXPECT_EQ(ruzo.GetDropModel(), c.model) << (c.name ? c.name : "null");
    }
    EXPECT_STREQ(Ruzo::GetDropModeName(Ruzo::Logarithmic), "log2");
    EXPECT_STREQ(Ruzo::GetDropModeName(Ruzo::Linear), "linear");
    EXPECT_STREQ(Ruzo::GetDropModeName(static_cast<Ruzo::DropModel>(7)), "log2");
}

TEST(Ruzo, UnchangedFactorDoesNotRecomputeTheCriteria)
{
    Ruzo ruzo;
    // The operator starts with the criteria constants, not the converted ones:
    // a recomputation would move the early decay time off 1.097.
    ruzo.SetRoomReverberanceFact(65.0f);
    EXPECT_EQ(ruzo.GetEarlyDecayTimeCrit(), 1.097f);
    // NaN compares unequal to everything, so a plain test for a changed value would let it through
    // and spoil the criteria.
    ruzo.SetRoomReverberanceFact(std::nanf(""));
    EXPECT_EQ(ruzo.GetEarlyDecayTimeCrit(), 1.097f);
    // The whole-record setter converts without looking for a change, so even a default record
    // replaces 1.097 by the converted 1.0974.
    ruzo.SetPerceptualFactors(Vorn::PerceptualFactors());
    EXPECT_NE(ruzo.GetEarlyDecayTimeCrit(), 1.097f);
    EXPECT_NEAR(ruzo.GetEarlyDecayTimeCrit(), 1.0974f, 1e-3f);
}

// The value is held between 0 and 1: 3 becomes 1 and -1 becomes 0.
TEST(Ruzo, PanRevIsLimited)
{
    Ruzo ruzo;
    SourceDspParameters p;
    ruzo.SetPanRev(3.0f);
    ruzo.GetSourceDspParameters(p);
    EXPECT_EQ(p.panRev, 1.0f);
    ruzo.SetPanRev(-1.0f);
    ruzo.GetSourceDspParameters(p);
    EXPECT_EQ(p.panRev, 0.0f);
}
