/*
 * Turns a source position into one gain per loudspeaker. convert sends the position through
 * PositionToSquare and panc to a point of the square, lets the panr function for the output count
 * divide a total weight of 1, and takes square roots. The corner azimuths are the state behind
 * this: SetLoudspeakerPositions derives them from the layout, then re-pans the stored positions
 * with forceUpdate. SurroundPanning runs the same static steps with both back corners straight
 * behind, and folds their two weights into one output.
 */
#include "pan/VornRecursivePanning.h"

#include "pan/VornNullPanning.h"
#include "TarnoDspVectorUtils.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

namespace {

constexpr float kRadToDeg = 57.295776f;

// Result in [0, 360). NaN and infinities give 0, so the unrolling loop in panc works on finite
// angles and ends.
float wrap360(float v)
{
    if (!std::isfinite(v))
        return 0.f;
    v = std::fmod(v, 360.f);
    if (v < 0.f)
        v += 360.f;
    // A tiny negative angle such as -1e-6 rounds to exactly 360 once 360 is added, so it is
    // brought back to 0.
    if (v >= 360.f)
        v -= 360.f;
    return v;
}

float limit(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

void split(float X, float Y, float& Xp, float& M, float& Yp)
{
    Xp = limit(X - Y);
    Yp = limit(Y - X);
    M = X + Y - Xp - Yp;
}

// Triangle wave over one turn: 2 at 0, 0 at 90, -2 at 180, 0 at 270. panc clips it to [-1, 1], and
// the clipped stretches become the sides of the square.
float T(float u) { return u > 180.f ? (u - 180.f) * 0.022222223f - 2.f : 2.f - u * 0.022222223f; }

struct Corners4 {
    float FL, FR, BR, BL;
};

Corners4 bilinear(float P, float Q)
{
    float const L = (1.f - P) * 0.5f;
    float const R = (1.f + P) * 0.5f;
    float const F = (1.f + Q) * 0.5f;
    float const B = (1.f - Q) * 0.5f;
    return {L * F, R * F, R * B, L * B};
}

// Mean direction of two loudspeakers as a user azimuth.
float meanAzimuth(CartesianVector const& a, CartesianVector const& b)
{
    float ta = std::atan2(a.y, a.x);
    float tb = std::atan2(b.y, b.x);
    // A pair on either side of the -x axis: average along the short arc,
    // else the mean points the opposite way.
    if (ta - tb > 3.1415927f)
        tb += 6.2831855f;
    else if (tb - ta > 3.1415927f)
        ta += 6.2831855f;
    // The factor is half of kRadToDeg, so it averages and converts in one step. Angles of 170 and
    // -170 degrees become 170 and 190, mean 180, which is user azimuth -90.
    return wrap360(270.f - (ta + tb) * 28.647888f) - 180.f;
}

}  // namespace

float RecursivePanning::UserAzimuth(CartesianVector const& p)
{
    return wrap360(270.f - std::atan2(p.y, p.x) * kRadToDeg) - 180.f;
}

void RecursivePanning::panc(float a, float e, float r, float const* c, float& P, float& Q)
{
    float const x = r < -1.f ? -1.f : (r > 1.f ? 1.f : r);
    // Distance becomes an angle whose cosine scales the point: r of 1 or more gives 0 degrees and
    // the edge of the square, r of 0 gives 90 degrees and the centre, where each corner weighs
    // 0.25.
    float angle = std::acos(x) * kRadToDeg + e;
    if (angle > 180.f)
        angle -= 360.f;
    if (angle < -180.f)
        angle += 360.f;
    float k = std::cos(angle * 0.017453292f);
    // A negative cosine puts the point on the far side of the centre. With r 0.5 and elevation 60
    // the angle is 120, so the scale becomes 0.5 and the azimuth turns by half a circle.
    if (k < 0.f) {
        k = -k;
        a += 180.f;
    }
    float g[4];
    for (int m = 0; m < 4; ++m)
        g[m] = wrap360(c[m]);
    // Unrolls the corners into a rising sequence, so they must be given clockwise: -45, 45, 135,
    // -135 become 315, 405, 495, 585. h is the azimuth lifted into the turn that starts at g[0].
    for (int m = 1; m < 4; ++m)
        while (g[m] < g[m - 1])
            g[m] += 360.f;
    float const h = wrap360(a - g[0]) + g[0];
    float s;
    // Each gap between corners is stretched to 90 degrees of s. The strict comparisons pass over a
    // gap of zero width, so two equal corners, as SurroundPanning has, do not divide by zero.
    if (h < g[1])
        s = (h - g[0]) / (g[1] - g[0]) * 90.f;
    else if (h < g[2])
        s = (h - g[1]) / (g[2] - g[1]) * 90.f + 90.f;
    else if (h < g[3])
        s = (h - g[2]) / (g[3] - g[2]) * 90.f + 180.f;
    else
        s = (h - g[3]) / (g[0] + 360.f - g[3]) * 90.f + 270.f;
    // Puts s = 0 midway between the first two corners. The first corner lands on 315, giving Q = 1
    // and P = -1, and the second on 45, giving Q = 1 and P = 1.
    s = wrap360(s - 45.f);
    Q = T(s);
    P = T(wrap360(s - 90.f));
    P = std::max(-1.f, std::min(1.f, P)) * k;
    Q = std::max(-1.f, std::min(1.f, Q)) * k;
}

void RecursivePanning::PositionToSquare(CartesianVector const& p, float const* c, float& P,
                                        float& Q)
{
    float const r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    float const A = wrap360(270.f - std::atan2(p.y, p.x) * kRadToDeg);
    // At the origin the quotient would be 0 / 0, so the elevation is taken as 0.
    float const E = r > 0.f ? std::asin(p.z / r) * kRadToDeg : 0.f;
    panc(A - 180.f, E, r, c, P, Q);
}

void RecursivePanning::panr4(float P, float Q, float* w)
{
    Corners4 const q = bilinear(P, Q);
    w[0] = q.FL;
    w[1] = q.FR;
    w[2] = q.BR;
    w[3] = q.BL;
}

// Only the front pair is split. Straight ahead, P = 0 and Q = 1 give FL = FR = 0.5, so the whole
// weight goes to w[1].
void RecursivePanning::panr5(float P, float Q, float* w)
{
    Corners4 const q = bilinear(P, Q);
    split(q.FL, q.FR, w[0], w[1], w[2]);
    w[3] = q.BR;
    w[4] = q.BL;
}

void RecursivePanning::panr6(float P, float Q, float* w)
{
    Corners4 const q = bilinear(P, Q);
    float FLp, Ls, BLp, FRp, Rs, BRp;
    split(q.FL, q.BL, FLp, Ls, BLp);
    split(q.FR, q.BR, FRp, Rs, BRp);
    w[0] = FLp;
    w[1] = FRp;
    w[2] = Rs;
    w[3] = BRp;
    w[4] = BLp;
    w[5] = Ls;
}

// The front is split first and the sides share what it leaves, so no part of a corner weight is
// handed out twice.
void RecursivePanning::panr7(float P, float Q, float* w)
{
    Corners4 const q = bilinear(P, Q);
    float FLp, C, FRp, FLpp, Ls, BLp, FRpp, Rs, BRp;
    split(q.FL, q.FR, FLp, C, FRp);
    split(FLp, q.BL, FLpp, Ls, BLp);
    split(FRp, q.BR, FRpp, Rs, BRp);
    w[0] = FLpp;
    w[1] = C;
    w[2] = FRpp;
    w[3] = Rs;
    w[4] = BRp;
    w[5] = BLp;
    w[6] = Ls;
}

// Here the sides come first: front and back centre share only what Ls and Rs leave. At the centre
// of the square Ls and Rs therefore get 0.5 each and the other six get 0.
void RecursivePanning::panr8(float P, float Q, float* w)
{
    Corners4 const q = bilinear(P, Q);
    float const BLp = limit(q.BL - q.FL);
    float const BRp = limit(q.BR - q.FR);
    float const FRp = limit(q.FR - q.BR);
    float const FLp = limit(q.FL - q.BL);
    float BLpp, BC, BRpp, FLpp, FC, FRpp;
    split(BLp, BRp, BLpp, BC, BRpp);
    split(FLp, FRp, FLpp, FC, FRpp);
    float const Rs = q.FR + q.BR - FRp - BRp;
    float const Ls = q.FL + q.BL - BLp - FLp;
    w[0] = FLpp;
    w[1] = FC;
    w[2] = FRpp;
    w[3] = Rs;
    w[4] = BRpp;
    w[5] = BC;
    w[6] = BLpp;
    w[7] = Ls;
}

// Splits the eight-way result again. u and v carry what the first split leaves of the middle
// weight into the second, which keeps the total at 1.
void RecursivePanning::panr12(float P, float Q, float* w)
{
    float t[8];
    panr8(P, Q, t);
    float u, v;
    split(t[4], t[5], w[6], w[7], u);
    split(u, t[6], w[8], w[9], w[10]);
    split(t[0], t[1], w[0], w[1], v);
    split(v, t[2], w[2], w[3], w[4]);
    w[5] = t[3];
    w[11] = t[7];
}

Pan* RecursivePanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // These counts must match the cases in SetLoudspeakerPositions and convert.
    if ((numOutputs >= 4 && numOutputs <= 8) || numOutputs == 12)
        return new RecursivePanning(numInputs, numOutputs);
    return new NullPanning(numOutputs);
}

RecursivePanning::RecursivePanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_), corners{-45.f, 45.f, 135.f, -135.f}
{
    for (unsigned int i = 0; i < numInputs; ++i)
        AmplitudePanning::SetSourcePosition(i, CartesianVector{0.f, 1.f, 0.f}, false);
}

void RecursivePanning::SetCorners(float const* c)
{
    if (c != nullptr)
        std::copy(c, c + 4, corners);
}

void RecursivePanning::SetLoudspeakerPositions(CartesianVector const* p)
{
    if (p == nullptr)
        return;
    auto az = [&](unsigned int k) { return UserAzimuth(p[k]); };
    // Each case reads the outputs to which the matching panr function gives the corner weights.
    // The centre and side loudspeakers of the 5 to 8 output layouts are not read, so moving one
    // changes no gain.
    switch (numOutputs) {
    case 4: corners[0] = az(0); corners[1] = az(1); corners[2] = az(2); corners[3] = az(3); break;
    case 5: corners[0] = az(0); corners[1] = az(2); corners[2] = az(3); corners[3] = az(4); break;
    case 6: corners[0] = az(0); corners[1] = az(1); corners[2] = az(3); corners[3] = az(4); break;
    case 7: corners[0] = az(0); corners[1] = az(2); corners[2] = az(4); corners[3] = az(5); break;
    case 8: corners[0] = az(0); corners[1] = az(2); corners[2] = az(4); corners[3] = az(6); break;
    case 12:
        corners[0] = meanAzimuth(p[0], p[11]);
        corners[1] = meanAzimuth(p[2], p[3]);
        corners[2] = meanAzimuth(p[5], p[6]);
        corners[3] = meanAzimuth(p[8], p[9]);
        break;
    default: break;
    }
    forceUpdate(false);
}

void RecursivePanning::convert(CartesianVector const& position, float* gains, unsigned int)
{
    float P, Q;
    PositionToSquare(position, corners, P, Q);
    float w[12];
    switch (numOutputs) {
    case 4: panr4(P, Q, w); break;
    case 5: panr5(P, Q, w); break;
    case 6: panr6(P, Q, w); break;
    case 7: panr7(P, Q, w); break;
    case 8: panr8(P, Q, w); break;
    case 12: panr12(P, Q, w); break;
    default: return;
    }
    for (unsigned int k = 0; k < numOutputs; ++k)
        gains[k] = w[k];
    // The weights add up to 1, so the squares of the gains do too.
    tarnodsp::Sqrt(gains, numOutputs);
}

Pan* SurroundPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    if (numOutputs == 3 || numOutputs == 4)
        return new SurroundPanning(numInputs, numOutputs);
    return new NullPanning(numOutputs);
}

// The last two corners stay at 180, since SetLoudspeakerPositions replaces only the first two:
// where the surround loudspeaker stands has no effect.
SurroundPanning::SurroundPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_), corners{-30.f, 30.f, 180.f, 180.f}
{
    for (unsigned int i = 0; i < numInputs; ++i)
        AmplitudePanning::SetSourcePosition(i, CartesianVector{0.f, 1.f, 0.f}, false);
}

void SurroundPanning::SetLoudspeakerPositions(CartesianVector const* p)
{
    if (p == nullptr)
        return;
    if (numOutputs == 3) {
        corners[0] = RecursivePanning::UserAzimuth(p[0]);
        corners[1] = RecursivePanning::UserAzimuth(p[1]);
    } else if (numOutputs == 4) {
        corners[0] = RecursivePanning::UserAzimuth(p[0]);
        corners[1] = RecursivePanning::UserAzimuth(p[2]);
    }
    forceUpdate(false);
}

void SurroundPanning::convert(CartesianVector const& position, float* gains, unsigned int)
{
    float P, Q;
    RecursivePanning::PositionToSquare(position, corners, P, Q);
    float w[5];
    if (numOutputs == 3) {
        RecursivePanning::panr4(P, Q, w);
        gains[0] = w[0];
        gains[1] = w[1];
        // Crossing 180 degrees moves the back weight from w[2] to w[3] at once, and the sum hides
        // that jump. With corners at -30 and 30, a source at 90 degrees and 1 m gives weights 0,
        // 0.6 and 0.4.
        gains[2] = limit(w[3] + w[2]);
    } else if (numOutputs == 4) {
        RecursivePanning::panr5(P, Q, w);
        gains[0] = w[0];
        gains[1] = w[1];
        gains[2] = w[2];
        gains[3] = limit(w[4] + w[3]);
    } else {
        return;
    }
    tarnodsp::Sqrt(gains, numOutputs);
}

}  // namespace Vorn
