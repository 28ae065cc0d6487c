/*
 * Checks the conversion between the nine perceptual factors and the nine acoustical criteria in
 * both directions. Most tests call Ruzo::fact2crit, which also writes the lower and upper
 * early-decay bounds, or Ruzo::crit2fact, which takes criteria and such a pair of bounds; a round
 * trip hands the bounds from the first call to the second. One test also drives a Ruzo object
 * through its setters, where factors, criteria and distance share state. The rest pin down
 * energies, behaviour outside the scales, and rounding.
 */
#include "room/VornPerceptualFactors.h"
#include "room/VornRuzo.h"

#include <gtest/gtest.h>

#include <cmath>

using Vorn::AcousticalCriteria;
using Vorn::PerceptualFactors;
using Vorn::Ruzo;

namespace {

// Views the record as an array of floats, so that loops can compare by index. This needs
// sourcePresence to stay the first of nine adjacent floats, in the order the constructor takes
// them; a member inserted between them would shift the indices.
float const* fields(PerceptualFactors const& f)
{
    return &f.sourcePresence;
}
float const* fields(AcousticalCriteria const& c)
{
    return &c.sourcePresence;
}

}  // namespace

TEST(PerceptualFactors, CriteriaTablesAndRoundTrip)
{
    struct Case {
        PerceptualFactors factors;
        AcousticalCriteria criteria;
        float tolerance;  // on the decay-time and width criteria
    };
    Case const cases[] = {
        {PerceptualFactors(90, 30, 30, 48, 34, 24, 65, 25, 35),
         AcousticalCriteria(-10, 0, 0, -24, 1.0974f, -12.19f, 1.9953f, 1, 0.5012f), 0.002f},
        {PerceptualFactors(120, 60, 60, 120, 50, 50, 100, 50, 50),
         AcousticalCriteria(0, 10, 10, 0, 8.75f, -5.69f, 10, 10, 1), 0.01f},
        {PerceptualFactors(0, 0, 0, 0, 0, 0, 0, 0, 0),
         AcousticalCriteria(-40, -10, -10, -40, 0.4845f, -13.01f, 0.1f, 0.1f, 0.1f), 0.01f},
    };
    for (Case const& c : cases) {
        AcousticalCriteria crit;
        float lo = 0, hi = 0;
        Ruzo::fact2crit(crit, c.factors, lo, hi);
        // The tolerance is absolute for expected values up to magnitude 1 and relative above: in
        // the first case -12.19 may be off by 0.002 * 12.19, about 0.024.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(fields(crit)[i], fields(c.criteria)[i], c.tolerance * std::max(1.0f, std::fabs(fields(c.criteria)[i])))
                << "criterion " << i;
        PerceptualFactors back;
        // Passing back the bounds that fact2crit wrote reads the early decay time against the
        // range it was made from.
        Ruzo::crit2fact(back, crit, lo, hi);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(fields(back)[i], fields(c.factors)[i], 2e-3f) << "factor " << i;

        // The record's own conversion has to match to the last bit, hence EXPECT_EQ and no
        // tolerance.
        AcousticalCriteria viaRecord;
        viaRecord.Fact2Crit(c.factors);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(fields(viaRecord)[i], fields(crit)[i]);
    }
}

TEST(PerceptualFactors, LongDecaysWithLittleDirectSoundRoundTrip)
{
    // Decay times near 10 s with a weak direct sound put the early-decay
    // bounds above 10 s.
    PerceptualFactors const cases[] = {
        PerceptualFactors(60, 30, 30, 90, 50, 50, 100, 25, 35),
        PerceptualFactors(80, 30, 30, 120, 50, 25, 100, 25, 35),
        PerceptualFactors(0, 30, 30, 120, 50, 0, 100, 25, 35),
        PerceptualFactors(50, 30, 30, 110, 25, 40, 99, 25, 35),
    };
    for (PerceptualFactors const& f : cases) {
        AcousticalCriteria crit;
        float lo = 0, hi = 0;
        Ruzo::fact2crit(crit, f, lo, hi);
        PerceptualFactors back;
        Ruzo::crit2fact(back, crit, lo, hi);
        EXPECT_NEAR(back.runningReverberance, f.runningReverberance, 0.05f) << "EDT " << crit.earlyDecayTime;
        EXPECT_NEAR(back.envelopment, f.envelopment, 0.05f) << "EDT " << crit.earlyDecayTime;
    }

    // A room criterion set on such a source keeps its running reverberance, so
    // the next move does not shift the early decay time.
    Ruzo op;
    // cases[0] has a running reverberance of 50, its fifth argument and the top of that scale,
    // which is the value expected back after the liveness change.
    op.SetPerceptualFactors(cases[0]);
    float const edt = op.GetEarlyDecayTimeCrit();
    op.SetLivenessCrit(0.4f);
    EXPECT_NEAR(op.GetRunningReverberanceFact(), 50.0f, 0.05f);
    // edt was read before the liveness change, so the comparison at distance 1 covers both that
    // change and the move out and back.
    op.SetDistance(2.0f);
    op.SetDistance(1.0f);
    EXPECT_NEAR(op.GetEarlyDecayTimeCrit(), edt, 1e-3f);
}

TEST(PerceptualFactors, DefaultEarlyDecayTimeBounds)
{
    AcousticalCriteria crit;
    float lo = 0, hi = 0;
    Ruzo::fact2crit(crit, PerceptualFactors(), lo, hi);
    EXPECT_NEAR(lo, 0.866f, 1e-3f);
    EXPECT_NEAR(hi, 1.227f, 1e-3f);
}

TEST(PerceptualFactors, EnergiesOfTheDefaultCriteria)
{
    float direct, early, cluster, reverb;
    AcousticalCriteria().GetEnergies(direct, early, cluster, reverb);
    EXPECT_NEAR(direct, 0.0843f, 2e-4f);
    EXPECT_NEAR(early, 0.0157f, 2e-4f);
    EXPECT_NEAR(cluster, 0.0290f, 2e-4f);
    EXPECT_NEAR(reverb, 0.0153f, 2e-4f);
    // For the reverb the dB check is the stricter one: 0.01 dB is about 0.23 %, or 3.5e-5 of
    // 0.0153, against 2e-4 above.
    EXPECT_NEAR(10 * std::log10(direct), -10.74f, 0.01f);
    EXPECT_NEAR(10 * std::log10(reverb), -18.17f, 0.01f);
}

TEST(PerceptualFactors, OutOfBoundCriteriaLandOnTheScaleEnds)
{
    struct Case {
        float earlyDecayTime, width;
        float runningReverberance, envelopmentAtLeast, envelopmentAtMost;
    };
    // EDT above the upper bound -> 50, below the lower -> 0; width above 0 dB
    // acts as 0 dB, below -30 dB as -30 dB.
    Case const cases[] = {
        {5.0f, -12.1f, 50.0f, 0.0f, 50.0f},
        {0.2f, -12.1f, 0.0f, 0.0f, 50.0f},
    };
    for (Case const& c : cases) {
        AcousticalCriteria crit;
        crit.earlyDecayTime = c.earlyDecayTime;
        crit.apparentSourceWidth = c.width;
        PerceptualFactors f;
        // The zeros do not act as literal bounds: 0.2 s would then lie above the upper one and
        // give 50, where 0 is expected.
        Ruzo::crit2fact(f, crit, 0, 0);
        EXPECT_NEAR(f.runningReverberance, c.runningReverberance, 1e-3f);
    }
    AcousticalCriteria wide, zero, narrow, floor;
    wide.apparentSourceWidth = 6.0f;
    zero.apparentSourceWidth = 0.0f;
    narrow.apparentSourceWidth = -60.0f;
    floor.apparentSourceWidth = -30.0f;
    PerceptualFactors a, b, c, d;
    Ruzo::crit2fact(a, wide, 0, 0);
    Ruzo::crit2fact(b, zero, 0, 0);
    Ruzo::crit2fact(c, narrow, 0, 0);
    Ruzo::crit2fact(d, floor, 0, 0);
    // Exact equality holds if the width is limited before it enters any arithmetic, since both
    // calls then compute with the same number.
    EXPECT_EQ(a.envelopment, b.envelopment);
    EXPECT_EQ(c.envelopment, d.envelopment);
}

TEST(PerceptualFactors, PresencesFarOutStillGiveFiniteFactors)
{
    // Source presence, room presence: no room energy left beside the direct
    // sound, or no direct sound beside the room.
    float const presences[][2] = {{1000.0f, -24.0f}, {-1000.0f, 0.0f}, {-1000.0f, 1000.0f}, {400.0f, -400.0f}};
    // Read as dB, 400 is an energy of 1e40, beyond the largest float (about 3.4e38), and -1000
    // underflows to zero. Ratios of such energies can become infinity or NaN unless the conversion
    // guards them.
    for (auto const& p : presences) {
        AcousticalCriteria crit;
        crit.sourcePresence = p[0];
        crit.roomPresence = p[1];
        PerceptualFactors f;
        Ruzo::crit2fact(f, crit, 0, 0);
        float const values[] = {f.sourcePresence, f.sourceWarmth, f.sourceBrillance, f.roomPresence,
                                f.runningReverberance, f.envelopment, f.roomReverberance, f.heaviness, f.liveness};
        for (float v : values)
            EXPECT_TRUE(std::isfinite(v)) << "presences " << p[0] << " " << p[1];
    }
}

TEST(PerceptualFactors, RoundingHalvesToEven)
{
    // 34.5 and 2.5 tell the rounding modes apart: halves away from zero would give 35 and 3
    // instead of 34 and 2. 35.5 and -1.5 come out the same either way.
    PerceptualFactors f(34.5f, 35.5f, 0.4f, 0.6f, -1.5f, 2.5f, 64.49f, 25, 35);
    Vorn::Round2NearestInt(f);
    float const expected[9] = {34, 36, 0, 1, -2, 2, 64, 25, 35};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(fields(f)[i], expected[i]);
}
