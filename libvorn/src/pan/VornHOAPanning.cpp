/*
 * Turns source directions into rows of ambisonic gains. Create accepts a channel count only if it
 * gives a whole order; the constructor then derives that order and sizes the scratch row. Each
 * convert finds the angles, fills the scratch row in double precision and has writeRow narrow it
 * to float gains. That row is a member shared by all sources, so convert calls on one object must
 * not overlap. Setters store their value before forceUpdate, because the re-encoding reads it.
 */
#include "pan/VornHOAPanning.h"

#include "geometry/VornSphericalHarmonicsInternal.h"
#include "pan/VornNullPanning.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace Vorn {

namespace {

// Built on the first call and then shared. Lookup is exact and case-sensitive: "SN3d" is a key,
// "sn3D" is not.
std::map<std::string, HOAPanning::HOAEncodingConvention>& conventionMap()
{
    using C = HOAPanning;
    static std::map<std::string, HOAPanning::HOAEncodingConvention> map = {
        {"SemiNormalization3D", C::SN3D}, {"seminormalized3d", C::SN3D}, {"SN3D", C::SN3D},
        {"sn3d", C::SN3D},                {"SN3d", C::SN3D},
        {"FullNormalization3D", C::N3D},  {"fullnormalized3d", C::N3D},  {"N3D", C::N3D},
        {"n3d", C::N3D},                  {"N3d", C::N3D},
        {"SemiNormalization2D", C::SN2D}, {"seminormalized2d", C::SN2D}, {"SN2D", C::SN2D},
        {"sn2d", C::SN2D},                {"SN2d", C::SN2D},
        {"FullNormalization2D", C::N2D},  {"fullnormalized2d", C::N2D},  {"N2D", C::N2D},
        {"n2d", C::N2D},                  {"N2d", C::N2D}};
    return map;
}

std::map<std::string, SphericalHarmonicsSorting>& sortingMap()
{
    static std::map<std::string, SphericalHarmonicsSorting> map = {
        {"IncreasingDegrees", IncreasingDegrees},
        {"increasingdegrees", IncreasingDegrees},
        {"AlternateDegrees", AlternateDegrees},
        {"alternatedegrees", AlternateDegrees}};
    return map;
}

// Direction of a position in double precision (the rows are compared with
// harmonics to 1e-6, which single-precision angles do not reach at order 3).
// The origin counts as a horizontal source on +x.
void directionOf(CartesianVector const& p, double& colatitude, double& azimuth)
{
    // Widened before squaring, so the sum of squares is formed in double as well.
    double const x = p.x, y = p.y, z = p.z;
    // atan2(0, 0) is 0, so a source straight above or below also gets azimuth 0.
    azimuth = std::atan2(y, x);
    double const r = std::sqrt(x * x + y * y + z * z);
    // The clamp keeps a rounding excess in z / r from making asin return NaN. For (1, 0, 1) the
    // ratio is 0.7071, asin gives 0.785 and the colatitude is 0.785. The test on r avoids dividing
    // by zero at the origin.
    colatitude = r > 0.0 ? 1.5707963267948966 - std::asin(std::max(-1.0, std::min(1.0, z / r)))
                         : 1.5707963267948966;
}

// An enum can carry a value outside its list; both convert methods then skip the encoding and
// leave a row of zeros.
bool knownSorting(SphericalHarmonicsSorting s)
{
    return s == IncreasingDegrees || s == AlternateDegrees;
}

// Real component from the harmonic's parts: the cosine term for m >= 0, the
// sine term (Condon-Shortley sign undone) for m < 0.
double realComponent(int m, double w, double c, double s)
{
    std::complex<double> const y = detail::Assemble(m, w, c, s);
    if (m >= 0)
        return y.real();
    // The sign follows the parity of m: -1 returns the imaginary part as it is, -2 returns it
    // negated.
    return (std::abs(m) % 2 == 1) ? y.imag() : -y.imag();
}

// Truncated order, 0 when negative or not a number.
std::uint32_t toOrder(float n)
{
    // The comparison is false for NaN too, and it keeps negative values from the cast, which is
    // undefined for -1 or below.
    return n > 0.f ? static_cast<std::uint32_t>(n) : 0u;
}

}  // namespace

void HOAPanning::initEncodingConventionMap() { conventionMap(); }
void HOAPanning::initSphericalHarmonicsSortingMap() { sortingMap(); }

// The null test must come first, since the lookup builds a std::string from the pointer.
bool HOAPanning::IsHOAPannerConventionName(char const* name) { return name && conventionMap().count(name) > 0; }

HOAPanning::HOAPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : AmplitudePanning(numInputs_, numOutputs_)
{
    initEncodingConventionMap();
    initSphericalHarmonicsSortingMap();
}

char const* HOAPanning::GetHOAPannerConventionName(HOAEncodingConvention convention)
{
    switch (convention) {
    case SN3D: return "SN3D";
    case N3D: return "N3D";
    case SN2D: return "SN2D";
    case N2D: return "N2D";
    default: return "";
    }
}

char const* HOAPanning::GetSphericalHarmonicsSortingName(SphericalHarmonicsSorting s)
{
    return s == AlternateDegrees ? "AlternateDegrees" : "IncreasingDegrees";
}

HOAPanning::HOAEncodingConvention HOAPanning::GetHOAPannerConvention(char const* name)
{
    initEncodingConventionMap();
    if (name == nullptr)
        return SN3D;
    auto const found = conventionMap().find(name);
    return found == conventionMap().end() ? SN3D : found->second;
}

SphericalHarmonicsSorting HOAPanning::GetSphericalHarmonicsSorting(char const* name)
{
    initSphericalHarmonicsSortingMap();
    if (name == nullptr)
        return IncreasingDegrees;
    auto const found = sortingMap().find(name);
    return found == sortingMap().end() ? IncreasingDegrees : found->second;
}

void HOAPanning::SetEncodingConvention(char const* name)
{
    // Goes through the virtual overload, so the dimension has the last word: an unknown name gives
    // SN3D here, which a 2-D encoder then turns into SN2D.
    SetEncodingConvention(GetHOAPannerConvention(name));
}

void HOAPanning::SetSphericalHarmonicsSorting(SphericalHarmonicsSorting s)
{
    sorting = s;
    forceUpdate(false);
}

void HOAPanning::SetSphericalHarmonicsSorting(char const* name)
{
    SetSphericalHarmonicsSorting(GetSphericalHarmonicsSorting(name));
}

void HOAPanning::GetPannerInfos(HOAPannerInfos& infos) const
{
    infos.order = order;
    infos.encodingConvention = encodingConvention;
    infos.sorting = sorting;
}

void HOAPanning::writeRow(std::vector<double> const& values, float* gains) const
{
    // The row length is numOutputs, not the encoding size, so every gain is written even when the
    // order fills fewer channels.
    for (unsigned int k = 0; k < numOutputs; ++k)
        gains[k] = k < values.size() ? static_cast<float>(values[k]) : 0.f;
}

// ---- 3-D ----

Pan* HOA3DPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // 16 outputs give 4 - 1 = 3 and pass; 10 give 2.16 and fail the floor test; 1 gives 0 and
    // fails the lower bound. The negated comparison would also reject NaN.
    float const n = std::sqrt(static_cast<float>(numOutputs)) - 1.f;
    if (!(n >= 1.f) || n != std::floor(n))
        return new NullPanning(numOutputs);
    return new HOA3DPanning(numInputs, numOutputs);
}

HOA3DPanning::HOA3DPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : HOAPanning(numInputs_, numOutputs_)
{
    // Create has checked the count, but a direct construction may not have: 6 outputs give 1.45,
    // truncated to order 1, so the encoding holds 4 values and the last 2 gains are 0.
    order = toOrder(std::sqrt(static_cast<float>(numOutputs_)) - 1.f);
    encodingConvention = SN3D;
    encoding.assign((static_cast<std::size_t>(order) + 1) * (order + 1), 0.0);
}

void HOA3DPanning::SetEncodingConvention(HOAEncodingConvention c)
{
    encodingConvention = (c == SN3D || c == N3D) ? c : SN3D;
    forceUpdate(false);
}

void HOA3DPanning::convert(CartesianVector const& position, float* gains, unsigned int)
{
    SphericalHarmonicsNormalization const normalization =
        encodingConvention == N3D ? FullyNormalized3D : SchmidtSeminormalized3D;
    double colatitude, azimuth;
    directionOf(position, colatitude, azimuth);
    // The same numbers as AmbisonicEncodingVector, written into the scratch row.
    std::fill(encoding.begin(), encoding.end(), 0.0);
    // One visit supplies the parts shared by the harmonics +m and -m, so it fills two slots. The
    // index function places them according to the chosen sorting.
    if (knownSorting(sorting))
        detail::ForEachHarmonic(order, colatitude, azimuth, normalization,
                                [&](unsigned int l, unsigned int mu, double w, double c, double s) {
                                    int const m = static_cast<int>(mu);
                                    encoding[SphericalHarmonicsIndex(l, m, sorting)] = realComponent(m, w, c, s);
                                    // Order 0 has no negative partner; without this test its slot
                                    // would be written a second time with the sine term.
                                    if (mu > 0)
                                        encoding[SphericalHarmonicsIndex(l, -m, sorting)] =
                                            realComponent(-m, w, c, s);
                                });
    writeRow(encoding, gains);
}

// ---- 2-D ----

Pan* HOA2DPanning::Create(unsigned int numInputs, unsigned int numOutputs)
{
    // 5 outputs give order 2, 4 give 1.5 and are refused, 0 give -0.5 and are refused. A single
    // output is accepted as order 0.
    float const n = (static_cast<float>(numOutputs) - 1.f) * 0.5f;
    if (!(n >= 0.f) || n != std::floor(n))
        return new NullPanning(numOutputs);
    return new HOA2DPanning(numInputs, numOutputs);
}

HOA2DPanning::HOA2DPanning(unsigned int numInputs_, unsigned int numOutputs_)
    : HOAPanning(numInputs_, numOutputs_)
{
    // Truncates like the 3-D constructor: 4 outputs give order 1, 3 encoding values and a zero
    // fourth gain.
    order = toOrder((static_cast<float>(numOutputs_) - 1.f) * 0.5f);
    encodingConvention = SN2D;
    encoding.assign(2 * static_cast<std::size_t>(order) + 1, 0.0);
}

void HOA2DPanning::SetEncodingConvention(HOAEncodingConvention c)
{
    encodingConvention = (c == SN2D || c == N2D) ? c : SN2D;
    forceUpdate(false);
}

void HOA2DPanning::convert(CartesianVector const& position, float* gains, unsigned int)
{
    SphericalHarmonicsNormalization const normalization =
        encodingConvention == N2D ? FullyNormalized2D : SchmidtSeminormalized2D;
    double colatitude, azimuth;
    directionOf(position, colatitude, azimuth);
    // The same numbers as AmbisonicEncodingVector2D, written into the scratch row.
    std::fill(encoding.begin(), encoding.end(), 0.0);
    if (knownSorting(sorting)) {
        // Degree 0 has a single component, so it stays outside the loop that writes pairs.
        encoding[0] = AmbisonicEncodingComponent(0, 0, colatitude, azimuth, normalization);
        bool const increasing = sorting == IncreasingDegrees;
        // Only the components with |m| = l are used. Degree l owns slots 2l - 1 and 2l, so degree
        // 2 fills 3 and 4, and the last degree ends exactly at the end of the row.
        for (unsigned int l = 1; l <= order; ++l) {
            int const m = static_cast<int>(l);
            double const sinTerm = AmbisonicEncodingComponent(l, -m, colatitude, azimuth, normalization);
            double const cosTerm = AmbisonicEncodingComponent(l, m, colatitude, azimuth, normalization);
            // Increasing order puts -l before +l, alternate order the reverse. At order 1 the row
            // is thus constant, sine, cosine or constant, cosine, sine.
            encoding[2 * l - 1] = increasing ? sinTerm : cosTerm;
            encoding[2 * l] = increasing ? cosTerm : sinTerm;
        }
    }
    writeRow(encoding, gains);
}

}  // namespace Vorn
