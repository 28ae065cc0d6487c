/*
 * Turns a room volume and a channel count into start times, end times, spreads and a modal
 * density, and forces such a set into a consistent order. RecommendedDelaysDistribution builds a
 * first estimate in local variables, passes it through ApplyConstraints and only then writes its
 * outputs. ApplyConstraints works from the earliest time to the latest, because later bounds rest
 * on values already limited.
 */
#include "room/VornRoomIRParameters.h"

#include "room/VornDelgen.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

using P = VornDefaultParameters;

namespace {

// Upper bound tested first, the lower one only when the upper did not apply.
float limit(float v, float lo, float hi)
{
    // When lo exceeds hi the upper bound wins: v = 5 with lo = 4 and hi = 3 gives 3.
    if (v > hi)
        return hi;
    if (v < lo)
        return lo;
    return v;
}

}  // namespace

// Stores the values as given; they are made consistent only by a call to ApplyConstraints.
RoomIRParameters::RoomIRParameters(float es, float ee, float ed, float esh, float cs, float ce, float cd, float rs,
                                   float md)
    : earlyStart(es),
      earlyEnd(ee),
      earlyDistribution(ed),
      earlyShape(esh),
      clusterStart(cs),
      clusterEnd(ce),
      clusterDistribution(cd),
      reverbStart(rs),
      modalDensity(md)
{
}

void RoomIRParameters::ApplyConstraints(float decayTime, unsigned int n)
{
    (void)decayTime;
    earlyStart = limit(earlyStart, P::MinEarlyStart, P::MaxEarlyStart);
    // The lower bound uses the limited earlyStart, so the order of these lines matters: a start of
    // 20 ms and an end of 15 ms give an end of 21 ms, if the maximum allows it.
    earlyEnd = limit(earlyEnd, earlyStart + 1.0f, P::MaxEarlyEnd);
    earlyDistribution = limit(earlyDistribution, Delgen::MinDistribution, Delgen::MaxDistribution);
    clusterStart = limit(clusterStart, earlyStart + 1.0f, P::MaxClusterStart);
    clusterEnd = limit(clusterEnd, std::max(clusterStart + 1.0f, earlyEnd), P::MaxClusterEnd);
    clusterDistribution = limit(clusterDistribution, Delgen::MinDistribution, Delgen::MaxDistribution);
    reverbStart = limit(reverbStart, clusterStart, P::MaxReverbStart);

    float const span = reverbStart - clusterStart;
    float lower, upper, echo, maxDelay, echoDensity;
    if (n <= 8) {
        fdens(modalDensity, span, n, Delgen::DefaultMinimumEchoDensity, lower, upper, echo, maxDelay, echoDensity);
    } else {
        fdens(modalDensity, span, 8, Delgen::DefaultMinimumEchoDensity, lower, upper, echo, maxDelay, echoDensity);
        // Above 8 channels the bounds for 8 are scaled by whole groups of 8; the integer division
        // drops the rest, so 20 channels count as 2 groups.
        float const m = static_cast<float>(n / 8);
        lower *= m;
        upper *= m;
    }
    modalDensity = limit(modalDensity, lower, upper);
    // The floor comes last and so wins over an upper bound that lies below it.
    modalDensity = std::max(modalDensity, P::MinReverbModalDensity);
}

void RecommendedDelaysDistribution(unsigned int n, float V, float x, float& earlyStart, float& earlyEnd,
                                   float& earlyDistribution, float& clusterStart, float& clusterEnd,
                                   float& clusterDistribution, float& reverbStart, float& modalDensity, float, float)
{
    float const Vc = limit(V, P::MinRoomVolume, P::MaxRoomVolume);
    float ee = 0.8f * std::sqrt(Vc);
    float cs = 0.9f * ee;
    ee = limit(ee, P::MinEarlyStart, P::MaxEarlyStart);
    cs = limit(cs, P::MinClusterStart, P::MaxClusterStart);
    // t is 0 at 10 m^3 and 1 at 15000 m^3. Before the limits, 1000 m^3 gives t = 0.066, ee = 25.3,
    // es = 18.4, cs = 22.8, ce = 47.3 and rs = 42.5 ms.
    float const t = (V - 10.0f) / (15000.0f - 10.0f);
    float es = ee - 89.0f * t - 1.0f;
    if (es > ee)
        es = ee;
    else if (es < 1.0f)
        es = 1.0f;
    ee = limit(ee, es, 120.0f);
    float ce = 295.0f * t + 5.0f + cs;
    float rs = 0.9f * ce;
    ce = limit(ce, ee, 300.0f);
    cs = limit(cs, es, 300.0f);
    rs = limit(rs, cs, P::MaxReverbStart);

    float const B = (rs - cs) / 1000.0f;
    float lower, upper;
    if (n <= 8) {
        // Both branches agree at 8 channels, with 12 B and 36 B. B is in seconds: a span of 20 ms
        // there allows densities from 0.24 to 0.72.
        lower = 1.5f * static_cast<float>(n) * B;
        upper = 0.5f * static_cast<float>(n * (n + 1)) * B;
    } else {
        float const m = static_cast<float>(n / 8);
        lower = 12.0f * m * B;
        upper = 36.0f * m * B;
    }
    float md = limit(modalDensity, lower, upper);
    md = std::max(md, P::MinReverbModalDensity);

    // q places the density between 0.2 and the upper bound and widens both spreads with it: q =
    // 0.5 gives ed = 0.5 and cd = 0.55.
    float const q = (md - 0.2f) / (upper - 0.2f);
    float ed = 0.4f + (0.6f - 0.4f) * q;
    float cd = 0.4f + (0.7f - 0.4f) * q;
    // q is 0/0 when the upper bound is the floor itself; just below it q is 0.
    if (!std::isfinite(q)) {
        ed = 0.4f;
        cd = 0.4f;
    }
    ed = limit(ed, P::MinDistribution, P::MaxDistribution);
    cd = limit(cd, P::MinDistribution, P::MaxDistribution);

    // The early shape is only a filler here: it is not among the outputs.
    RoomIRParameters r(es, ee, ed, 0.0f, cs, ce, cd, rs, md);
    r.ApplyConstraints(x, n);
    earlyStart = r.earlyStart;
    earlyEnd = r.earlyEnd;
    earlyDistribution = r.earlyDistribution;
    clusterStart = r.clusterStart;
    clusterEnd = r.clusterEnd;
    clusterDistribution = r.clusterDistribution;
    reverbStart = r.reverbStart;
    modalDensity = r.modalDensity;
}

}  // namespace Vorn
