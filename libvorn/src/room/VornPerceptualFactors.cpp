/*
 * Turns perceptual settings into four linear energies. Factors become criteria through Ruzo, then
 * GetEnergies works in a fixed chain: reverberant energy first, cluster from it, early from the
 * cluster, and direct as what is left of D. The RoomModel functions hold single steps and bounds
 * and keep no state.
 */
#include "room/VornPerceptualFactors.h"

#include "room/VornRuzo.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

PerceptualFactors::PerceptualFactors(float f0, float f1, float f2, float f3, float f4, float f5, float f6, float f7,
                                     float f8)
    : sourcePresence(f0),
      sourceWarmth(f1),
      sourceBrillance(f2),
      roomPresence(f3),
      runningReverberance(f4),
      envelopment(f5),
      roomReverberance(f6),
      heaviness(f7),
      liveness(f8)
{
}

AcousticalCriteria::AcousticalCriteria(float c0, float c1, float c2, float c3, float c4, float c5, float c6,
                                       float c7, float c8)
    : sourcePresence(c0),
      sourceWarmth(c1),
      sourceBrillance(c2),
      roomPresence(c3),
      earlyDecayTime(c4),
      apparentSourceWidth(c5),
      decayTime(c6),
      heaviness(c7),
      liveness(c8)
{
}

void AcousticalCriteria::Fact2Crit(PerceptualFactors const& factors)
{
    float edtMin = 0.0f, edtMax = 0.0f;
    Ruzo::fact2crit(*this, factors, edtMin, edtMax);
}

namespace RoomModel {

namespace {
float clampEnergy(float e)
{
    // A NaN stays NaN through std::clamp; the lower bound catches it.
    if (!(e >= 0.000001f))
        return 0.000001f;
    return e > 10.0f ? 10.0f : e;
}
}  // namespace

float ReverberantEnergy(float D, float P, float T)
{
    // Share of energy left 0.2 s into a decay of 60 dB in T seconds: T = 1.2 gives 0.1.
    float const a = std::pow(10.0f, -1.2f / T);
    float R;
    // At this threshold both branches give 4D / (1 - a), so R does not jump.
    if (P / D > 2.0f * (1.0f + a) / (1.0f - a)) {
        R = 2.0f * D + P;
    } else {
        float const oneMinusA = 1.0f - a;
        R = 4.0f * D * (std::sqrt(oneMinusA * oneMinusA * (P / D) / 2.0f + a * a) - a) / (oneMinusA * oneMinusA);
    }
    return clampEnergy(R);
}

void EarlyDecayTimeBounds(float D, float R, float T, float& edtMin, float& edtMax)
{
    float const r = D / R;
    float const L1 = std::log10(1.0f + r);
    float const L2 = std::log10(1.0f + 2.0f * r);
    // Inverts EarlyDecayExponent for a cluster energy of 0 (edtMax) and of D (edtMin). The
    // formulas switch where the exponent is 1.5, as 10^1.5 - 1 = 30.622, and meet there at 0.4 s.
    edtMax = r > 30.622f ? 0.6f / L1 : (1.0f - 0.666667f * L1) * T + 0.4f;
    edtMin = 2.0f * r >= 30.622f ? 0.6f / L2 : (1.0f - 0.666667f * L2) * T + 0.4f;
}

float EarlyDecayExponent(float x, float T)
{
    // Both formulas give 1.5 at x = 0.4. A zero T counts as 1 s, which avoids the division.
    if (x >= 0.4f)
        return T == 0.0f ? 1.5f * (1.4f - x) : 1.5f * (1.0f + (0.4f - x) / T);
    return x == 0.0f ? 0.6f : 0.6f / x;
}

float ClusterEnergy(float x, float T, float R, float D)
{
    float const q = EarlyDecayExponent(x, T);
    return clampEnergy((std::pow(10.0f, q) - 1.0f) * R - D);
}

void WidthBounds(float K, float D, float& aswMin, float& aswMax)
{
    float const E = D > 0.0f ? 0.05f * K / D : 0.05f * K;
    // Width without early energy; the upper bound adds 0.27, or 0.3 times an early energy of 0.9
    // D. K = D gives about -13 and -4.95 dB.
    aswMin = std::clamp(10.0f * std::log10(E), -30.0f, 0.0f);
    aswMax = 10.0f * std::log10(E + 0.27f);
}

}  // namespace RoomModel

void AcousticalCriteria::GetEnergies(float& direct, float& early, float& cluster, float& reverb) const
{
    float const D = std::pow(10.0f, sourcePresence / 10.0f);
    float const P = std::pow(10.0f, roomPresence / 10.0f);
    float const W = std::pow(10.0f, apparentSourceWidth / 10.0f);
    float const T = decayTime;
    auto clampEnergy = [](float e) {
        if (!(e >= 0.000001f))
            return 0.000001f;
        return e > 10.0f ? 10.0f : e;
    };
    reverb = RoomModel::ReverberantEnergy(D, P, T);
    float const q = RoomModel::EarlyDecayExponent(earlyDecayTime, T);
    cluster = clampEnergy((std::pow(10.0f, q) - 1.0f) * reverb - D);
    // Solves W * D = 0.3 * early + 0.05 * cluster; a cluster term above W * D leaves early at the
    // floor.
    early = clampEnergy(3.333f * (W * D - 0.05f * cluster));
    direct = clampEnergy(D - early);
}

void Round2NearestInt(PerceptualFactors& f)
{
    // nearbyint follows the current rounding mode; by default 2.5 becomes 2.
    for (float* v : {&f.sourcePresence, &f.sourceWarmth, &f.sourceBrillance, &f.roomPresence,
                     &f.runningReverberance, &f.envelopment, &f.roomReverberance, &f.heaviness, &f.liveness})
        *v = std::nearbyint(*v);
}

}  // namespace Vorn
