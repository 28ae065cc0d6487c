// First-order and higher-order ambisonic decoders. Reference matrices come from
// real spherical harmonics and pseudo-inverses computed here in long double,
// independently of the geometry and matrix libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <typeinfo>
#include <vector>

#include "DecoderTestUtils.h"
#include "decoders/VornAmbisonicDecoder.h"
#include "decoders/VornHOADecoder.h"
#include "decoders/VornNullDecoder.h"
#include "pan/VornHOAPanning.h"

using decodertest::Channels;
using decodertest::Pi;
using Vorn::CartesianVector;
using Vorn::HOADecoder;

namespace {

using Real = long double;
using RMatrix = std::vector<std::vector<Real>>;

// Associated Legendre function without the Condon-Shortley phase.
Real legendre(int l, int m, Real x)
{
    // P(m,m) is the product of the odd numbers 1, 3, ... 2m-1 times s^m, which starts the
    // recurrence in degree. For m = 2 the loop gives 1·s · 3·s = 3s². For m = 0 it does not run
    // and leaves 1.
    Real pmm = 1.0L;
    // At the poles rounding can take 1 - x² just below zero. The clamp keeps the square root from
    // returning NaN there.
    Real const s = std::sqrt(std::max<Real>(0.0L, 1.0L - x * x));
    for (int k = 1; k <= m; ++k)
        pmm *= (2.0L * k - 1.0L) * s;
    if (l == m)
        return pmm;
    // P(m+1,m) follows from P(m,m) alone. The general recurrence below needs two earlier degrees,
    // so these two values are computed directly.
    Real pm1 = x * (2.0L * m + 1.0L) * pmm;
    if (l == m + 1)
        return pm1;
    Real p = 0.0L;
    for (int ll = m + 2; ll <= l; ++ll) {
        // Upward recurrence at fixed m: pmm holds degree ll-2 and pm1 degree ll-1. For l = 2, m =
        // 0 it gives (3·x·x - 1·1) / 2, the second Legendre polynomial. The two shifts after it
        // must stay in this order, or both would hold the newest degree.
        p = ((2.0L * ll - 1.0L) * x * pm1 - (ll + m - 1.0L) * pmm) / (ll - m);
        pmm = pm1;
        pm1 = p;
    }
    return p;
}

// Product in floating point, so it cannot wrap round. For 0 and 1 the loop does not run and the
// result is 1, which the normalisation needs when |m| = l.
Real factorial(int n)
{
    Real f = 1.0L;
    for (int k = 2; k <= n; ++k)
        f *= k;
    return f;
}

// Real N3D harmonics, degree by degree, m from -l to l.
std::vector<Real> realHarmonics3D(int order, CartesianVector const& p)
{
    Real const x = p.x, y = p.y, z = p.z;
    // Loudspeaker positions arrive as floats of nearly unit length. Dividing by r in long double
    // takes that rounding out of the reference, but the point must not be the origin.
    Real const r = std::sqrt(x * x + y * y + z * z);
    Real const cosTheta = z / r;
    Real const phi = std::atan2(y, x);
    std::vector<Real> v;
    for (int l = 0; l <= order; ++l)
        for (int m = -l; m <= l; ++m) {
            // The order of the pushes puts degree l, order m at index l·l + l + m, (order + 1)²
            // values in all. Degree 1 therefore comes out as √3·y, √3·z, √3·x.
            int const a = std::abs(m);
            // N3D gives each harmonic a mean square of 1 over the sphere. For l = 1 and |m| = 1
            // this is sqrt(3 · 2 · 0! / 2!) = √3. The factor 2 for m ≠ 0 makes up for the mean of
            // 1/2 of a squared sine or cosine over azimuth.
            Real const norm = std::sqrt((2.0L * l + 1.0L) * (m == 0 ? 1.0L : 2.0L) * factorial(l - a) / factorial(l + a));
            // Negative orders take the sine and the others the cosine, both of |m|·phi. At m = 0
            // the cosine is 1.
            Real const angular = m >= 0 ? std::cos(a * phi) : std::sin(a * phi);
            v.push_back(norm * legendre(l, a, cosTheta) * angular);
        }
    return v;
}

// Circular harmonics in this system's full 2-D normalisation: the omnidirectional
// one at sqrt(1/2), then sqrt2 sin(m phi), sqrt2 cos(m phi).
// N2D: sectoral harmonics at sqrt(2); SN2D: at 1; the omnidirectional one
// at sqrt(1/2) in both.
std::vector<Real> realHarmonics2D(int order, CartesianVector const& p, bool n2d = true)
{
    // The casts select the long double overload of atan2; on plain floats the reference would be
    // no finer than the code under test. Height is ignored, so the points are expected on the
    // horizontal plane.
    Real const phi = std::atan2(static_cast<Real>(p.y), static_cast<Real>(p.x));
    Real const g = n2d ? std::sqrt(2.0L) : 1.0L;
    std::vector<Real> v{std::sqrt(0.5L)};
    for (int m = 1; m <= order; ++m) {
        // Order m lands at index 2m-1 (sine) and 2m (cosine), after the omnidirectional value at
        // 0: 2·order + 1 values in all.
        v.push_back(g * std::sin(m * phi));
        v.push_back(g * std::cos(m * phi));
    }
    return v;
}

// Inverse of a symmetric positive matrix by Gauss-Jordan with pivoting.
RMatrix invert(RMatrix a)
{
    // The argument is taken by value because the elimination reduces it to the identity. The same
    // row operations applied to inv turn the identity into the inverse.
    std::size_t const n = a.size();
    RMatrix inv(n, std::vector<Real>(n, 0.0L));
    for (std::size_t i = 0; i < n; ++i)
        inv[i][i] = 1.0L;
    for (std::size_t c = 0; c < n; ++c) {
        // Choosing the largest remaining entry of column c as the divisor keeps the row factors at
        // or below 1 in size for the rows below, which limits the growth of rounding errors.
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // Both matrices must swap the same rows, otherwise inv would no longer record the
        // operations done on a.
        std::swap(a[c], a[pivot]);
        std::swap(inv[c], inv[pivot]);
        // Copied first, because the loop overwrites a[c][c] with 1 at k = c and the later columns
        // still need the old value. The matrix must be non-singular, since a zero pivot has no
        // reciprocal.
        Real const d = a[c][c];
        for (std::size_t k = 0; k < n; ++k) {
            a[c][k] /= d;
            inv[c][k] /= d;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c)
                continue;
            // Also copied before the loop, which sets a[r][c] to zero at k = c while later columns
            // and inv still need the factor.
            Real const f = a[r][c];
            for (std::size_t k = 0; k < n; ++k) {
                a[r][k] -= f * a[c][k];
                inv[r][k] -= f * inv[c][k];
            }
        }
    }
    return inv;
}

// pinv(C) (L x K) of a K x L matrix of full rank, through normal equations.
RMatrix pseudoInverse(RMatrix const& C)
{
    // Rows of C are harmonics and columns are loudspeakers. The result is transposed, with one row
    // of channel gains for each loudspeaker, which is the layout of the decoder's own matrix.
    std::size_t const K = C.size(), L = C[0].size();
    RMatrix D(L, std::vector<Real>(K, 0.0L));
    // The smaller of the two Gram matrices is inverted, since the larger one would be singular
    // when K and L differ. An order 3 layout of 22 loudspeakers has K = 16 and comes here; at
    // order 4, K = 25 exceeds 22 and the other form is used.
    if (L >= K) {  // C^T (C C^T)^-1
        RMatrix G(K, std::vector<Real>(K, 0.0L));
        for (std::size_t i = 0; i < K; ++i)
            for (std::size_t j = 0; j < K; ++j)
                for (std::size_t l = 0; l < L; ++l)
                    G[i][j] += C[i][l] * C[j][l];
        RMatrix const Gi = invert(G);
        for (std::size_t l = 0; l < L; ++l)
            for (std::size_t k = 0; k < K; ++k)
                for (std::size_t i = 0; i < K; ++i)
                    D[l][k] += C[i][l] * Gi[i][k];
    } else {  // (C^T C)^-1 C^T
        // With more harmonics than loudspeakers the columns of C are the independent vectors, so
        // their L x L products are the invertible ones.
        RMatrix G(L, std::vector<Real>(L, 0.0L));
        for (std::size_t i = 0; i < L; ++i)
            for (std::size_t j = 0; j < L; ++j)
                for (std::size_t k = 0; k < K; ++k)
                    G[i][j] += C[k][i] * C[k][j];
        RMatrix const Gi = invert(G);
        for (std::size_t l = 0; l < L; ++l)
            for (std::size_t k = 0; k < K; ++k)
                for (std::size_t j = 0; j < L; ++j)
                    D[l][k] += Gi[l][j] * C[k][j];
    }
    return D;
}

// Azimuth 0 points along x and 90 along y, with positive elevation towards z. Angles are worked
// out in double and rounded to float once at the end.
CartesianVector fromDegrees(double azimuth, double elevation)
{
    double const a = azimuth * Pi / 180.0, e = elevation * Pi / 180.0;
    return CartesianVector(static_cast<float>(std::cos(a) * std::cos(e)), static_cast<float>(std::sin(a) * std::cos(e)),
                           static_cast<float>(std::sin(e)));
}

// Scales each point to unit length. A point at the origin has no direction and must not be passed.
std::vector<CartesianVector> normalised(std::vector<CartesianVector> v)
{
    for (auto& p : v) {
        float const r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        p = CartesianVector(p.x / r, p.y / r, p.z / r);
    }
    return v;
}

// The twelve vertices are the cyclic permutations of (0, ±1, ±g), with g the golden ratio. The two
// loops cover four sign pairs and each adds three points, all of length sqrt(1 + g²) before
// normalisation.
std::vector<CartesianVector> icosahedron()
{
    float const g = 1.6180339887f;
    std::vector<CartesianVector> v;
    for (float a : {-1.0f, 1.0f})
        for (float b : {-g, g}) {
            v.emplace_back(0.0f, a, b);
            v.emplace_back(a, b, 0.0f);
            v.emplace_back(b, 0.0f, a);
        }
    return normalised(v);
}

// Icosahedron plus dodecahedron vertices: a regular 32-loudspeaker sphere.
std::vector<CartesianVector> sphere32()
{
    // The twelve icosahedron points are followed by twenty of the dodecahedron: each of the four
    // sign pairs adds two cube corners and three points built from h and g. These have length √3,
    // since h² + g² = 3, so all are normalised again to share one sphere with the first twelve.
    std::vector<CartesianVector> v = icosahedron();
    float const g = 1.6180339887f, h = 1.0f / g;
    for (float a : {-1.0f, 1.0f})
        for (float b : {-1.0f, 1.0f}) {
            for (float c : {-1.0f, 1.0f})
                v.emplace_back(a, b, c);
            v.emplace_back(0.0f, a * h, b * g);
            v.emplace_back(a * h, b * g, 0.0f);
            v.emplace_back(a * g, 0.0f, b * h);
        }
    return normalised(v);
}

// An irregular dome: 8 + 7 + 6 loudspeakers on three rings and one overhead.
std::vector<CartesianVector> dome22()
{
    // Odd loudspeakers of the lowest ring are moved by 7 degrees (0, 52, 90, 142, ...) and the
    // upper rings start at 10 and 25 degrees. No symmetry then hides a swapped or mirrored
    // loudspeaker in the matrices.
    std::vector<CartesianVector> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(fromDegrees(45.0 * i + (i % 2 ? 7.0 : 0.0), 0.0));
    for (int i = 0; i < 7; ++i)
        v.push_back(fromDegrees(10.0 + 360.0 / 7.0 * i, 30.0));
    for (int i = 0; i < 6; ++i)
        v.push_back(fromDegrees(25.0 + 60.0 * i, 60.0));
    v.push_back(fromDegrees(0.0, 90.0));
    return v;
}

// Returns an owned decoder of (order + 1)² inputs with its positions already set. The order must
// be at least 1: one input yields a pass-through decoder, for which the cast gives null. Method,
// type and convention stay at their defaults, which tests then change.
std::unique_ptr<HOADecoder> makeHOA3D(unsigned order, std::vector<CartesianVector> const& layout)
{
    auto* d = dynamic_cast<HOADecoder*>(
        Vorn::HOA3DDecoder::Create((order + 1) * (order + 1), static_cast<unsigned>(layout.size())));
    d->SetLoudspeakerPositions(layout.data());
    return std::unique_ptr<HOADecoder>(d);
}

// Lets the gain matrix reach its targets (two ramp periods).
void settle(Vorn::Decoder& d)
{
    Channels in(d.GetNumInputs(), 4096), out(d.GetNumOutputs(), 4096);
    d.Process(out.ptr(), in.ptr(), 4096);
}

}  // namespace

// ---------------------------------------------------------------------------
// First order

TEST(AmbisonicDecoder, CreateAcceptsThreeToFiveInputs)
{
    // 6 and 2 lie just outside the accepted range and give pass-through decoders. The third case
    // shows that a single output does not prevent five inputs.
    std::unique_ptr<Vorn::Decoder> a(Vorn::AmbisonicDecoder::Create(6, 8)), b(Vorn::AmbisonicDecoder::Create(2, 2)),
        c(Vorn::AmbisonicDecoder::Create(5, 1));
    // typeid on the dereferenced pointer compares the exact dynamic type, so a class derived from
    // the expected one would not pass.
    EXPECT_EQ(typeid(*a), typeid(Vorn::NullDecoder));
    EXPECT_EQ(typeid(*b), typeid(Vorn::NullDecoder));
    EXPECT_EQ(typeid(*c), typeid(Vorn::AmbisonicDecoder));
}

TEST(AmbisonicDecoder, LoudspeakerGainsAreTheEncodingGainsOfItsDirection)
{
    struct Case {
        unsigned int inputs;
        CartesianVector position;
        std::vector<float> gains;
    };
    // The first gain is w in every case, whatever the direction. u scales the last two gains of
    // the five-input format.
    float const w = 0.823242f, u = 0.442259f;
    // Distance does not count: (0, 0, 2) gives the same unit gain as a point at distance 1. A
    // position at the origin has no direction and is read as straight along x, so it shares its
    // gains with (1, 0, 0). With five inputs the last two follow twice the azimuth: (u, 0) at 0
    // degrees and (0, u) at 45.
    Case const cases[] = {
        {3, {0, 1, 0}, {w, 0, 1}},          {4, {0, 1, 0}, {w, 0, 1, 0}},     {4, {0, 0, 2}, {w, 0, 0, 1}},
        {4, {0, 0, 0}, {w, 1, 0, 0}},        {5, {0, 0, 0}, {w, 1, 0, u, 0}},  {5, {1, 0, 0}, {w, 1, 0, u, 0}},
        {5, {1, 1, 0}, {w, 0.70710677f, 0.70710677f, 0, u}}, {4, {-3, 0, 0}, {w, -1, 0, 0}},
    };
    for (Case const& c : cases) {
        Vorn::AmbisonicDecoder d(c.inputs, 1);
        // No expected gain is near -9, so an entry that convert leaves unwritten fails the
        // comparison.
        std::vector<float> g(c.inputs, -9.0f);
        d.convert(c.position, g.data());
        for (unsigned i = 0; i < c.inputs; ++i)
            EXPECT_NEAR(g[i], c.gains[i], 2e-7f) << c.inputs << " inputs, gain " << i;
    }
}

TEST(AmbisonicDecoder, SilentUntilPositionsThenMixesEveryInputInPlace)
{
    Vorn::AmbisonicDecoder d(4, 4);
    d.Configure(44100.0f, 256, true);
    Channels in(4, 256), out(4, 256);
    // Levels of 0.25, 0.5, 0.75 and 1 differ from channel to channel, so a dropped or exchanged
    // input changes the sums below.
    for (unsigned c = 0; c < 4; ++c)
        std::fill(in[c].begin(), in[c].end(), 0.25f * (c + 1));
    // The outputs start non-zero, so the check for zeros proves that the decoder writes silence
    // and does not merely leave the buffers alone.
    for (auto& o : out.data)
        std::fill(o.begin(), o.end(), 5.0f);
    d.Process(out.ptr(), in.ptr(), 256);
    for (auto& o : out.data)
        for (float x : o)
            ASSERT_EQ(x, 0.0f);

    CartesianVector const layout[4] = {{1, 1, 0}, {-1, 1, 0}, {-1, -1, 1}, {1, -1, -1}};
    d.SetLoudspeakerPositions(layout);
    // The gains move gradually to their new targets. Twelve blocks of 256 are 3072 samples, about
    // 70 ms at 44.1 kHz, enough for them to settle before levels are compared.
    for (int block = 0; block < 12; ++block)
        d.Process(out.ptr(), in.ptr(), 256);
    // Inputs flagged inactive are mixed all the same, and in place gives the same result.
    short const inactive[4] = {0, 0, 0, 0};
    d.Process(out.ptr(), in.ptr(), 256, inactive);
    // Four inputs and four outputs let one set of buffers serve as both. It must be a copy,
    // because in is still read for the expected sums.
    Channels shared = in;
    d.Process(shared.ptr(), shared.ptr(), 256);
    for (unsigned j = 0; j < 4; ++j) {
        std::vector<float> g(4);
        d.convert(layout[j], g.data());
        float expected = 0.0f;
        // Each input is constant, so its first sample stands for the whole block. The expected
        // level is the sum of each encoding gain for the loudspeaker's direction times the level
        // of its channel.
        for (unsigned i = 0; i < 4; ++i)
            expected += g[i] * in[i][0];
        EXPECT_NEAR(out[j][255], expected, 1e-5f);
        EXPECT_NEAR(shared[j][255], expected, 1e-5f);
    }
}

// ---------------------------------------------------------------------------
// Higher order: settings

TEST(HOADecoder, CreateDerivesTheOrderOrRefuses)
{
    struct Case {
        bool threeD;
        unsigned int in, out;
        int order;  // -1: pass-through
    };
    // In 2-D an order N needs 2N + 1 channels: 7 gives 3, and an even count such as 4 fits no
    // order. In 3-D it needs (N + 1)²: 16 gives 3, and 10 is not a square. One channel would be
    // order 0 and is refused in both.
    Case const cases[] = {{false, 7, 8, 3}, {false, 3, 2, 1}, {false, 1, 8, -1}, {false, 4, 8, -1},
                          {false, 0, 8, -1}, {true, 16, 20, 3}, {true, 1, 4, -1}, {true, 10, 4, -1},
                          {true, 0, 4, -1}};
    for (Case const& c : cases) {
        std::unique_ptr<Vorn::Decoder> d(c.threeD ? Vorn::HOA3DDecoder::Create(c.in, c.out)
                                                  : Vorn::HOA2DDecoder::Create(c.in, c.out));
        auto* hoa = dynamic_cast<HOADecoder*>(d.get());
        // Refused counts end here, before hoa is used: it is null for a pass-through decoder.
        if (c.order < 0) {
            EXPECT_EQ(typeid(*d), typeid(Vorn::NullDecoder)) << c.in;
            continue;
        }
        ASSERT_NE(hoa, nullptr) << c.in;
        EXPECT_EQ(hoa->GetOrder(), static_cast<unsigned>(c.order));
        // These are the settings of a decoder that has been given no positions yet, so other tests
        // rely on them when they set only what they change.
        HOADecoder::HOADecoderInfos infos;
        hoa->GetDecoderInfos(infos);
        EXPECT_EQ(infos.method, HOADecoder::PseudoInverse);
        EXPECT_EQ(infos.type, HOADecoder::Basic);
        EXPECT_EQ(infos.convention, c.threeD ? HOADecoder::N3D : HOADecoder::SN2D);  // 2-D: as the encoder
        EXPECT_EQ(infos.subtype, c.threeD ? HOADecoder::ThreeD : HOADecoder::TwoD);
        EXPECT_EQ(infos.sorting, Vorn::IncreasingDegrees);
        EXPECT_EQ(infos.conditioning, 0.0f);
    }
}

TEST(HOADecoder, NameTables)
{
    EXPECT_EQ(HOADecoder::GetHOADecoderType("InIhase"), HOADecoder::InPhase);
    EXPECT_EQ(HOADecoder::GetHOADecoderType("InPhase"), HOADecoder::Basic);
    EXPECT_EQ(HOADecoder::GetHOADecoderType("MaxReInPhase"), HOADecoder::MaxReInPhase);
    EXPECT_EQ(HOADecoder::GetHOADecoderConvention("sn2D"), HOADecoder::SN2D);
    EXPECT_EQ(HOADecoder::GetHOADecoderConvention("fullnormalized3d"), HOADecoder::N3D);
    EXPECT_EQ(HOADecoder::GetHOADecoderConvention("SN2d"), HOADecoder::SN3D);
    EXPECT_EQ(HOADecoder::GetHOADecoderMethod("pseudoinverse"), HOADecoder::PseudoInverse);
    EXPECT_EQ(HOADecoder::GetSphericalHarmonicsSorting("alternatedegrees"), Vorn::AlternateDegrees);
    EXPECT_STREQ(HOADecoder::GetHOADecoderConventionName(static_cast<HOADecoder::HOADecodingConvention>(2)), "");
    EXPECT_STREQ(HOADecoder::GetHOADecoderSubTypeName(HOADecoder::ThreeD), "3D");
    // Values outside the enumerations still give a name: projection for a method and basic for a
    // type.
    EXPECT_STREQ(HOADecoder::GetHOADecoderMethodName(static_cast<HOADecoder::HOADecoderMethod>(7)), "projection");
    EXPECT_STREQ(HOADecoder::GetHOADecoderTypeName(static_cast<HOADecoder::HOADecoderType>(9)), "basic");
    EXPECT_STREQ(HOADecoder::GetSphericalHarmonicsSortingName(Vorn::AlternateDegrees), "AlternateDegrees");
}

TEST(HOADecoder, ConventionsOfTheOtherDimensionAreIgnored)
{
    // The static_cast is valid because 5 channels are order 2 in 2-D, so Create returns a real
    // decoder and not the pass-through one.
    std::unique_ptr<HOADecoder> d2(static_cast<HOADecoder*>(Vorn::HOA2DDecoder::Create(5, 8)));
    d2->SetDecodingConvention("n2d");
    d2->SetDecodingConvention("N3D");
    EXPECT_EQ(d2->GetDecodingConvention(), HOADecoder::N2D);
    // An unlisted name resolves to SN3D, which a 2-D decoder ignores like any other 3-D
    // convention, so N2D stays. The 3-D decoder below accepts it and moves from its default N3D to
    // SN3D.
    d2->SetDecodingConvention("unlisted");
    EXPECT_EQ(d2->GetDecodingConvention(), HOADecoder::N2D);
    d2->SetDecodingConvention("sn2d");
    EXPECT_EQ(d2->GetDecodingConvention(), HOADecoder::SN2D);
    std::unique_ptr<HOADecoder> d3(static_cast<HOADecoder*>(Vorn::HOA3DDecoder::Create(9, 8)));
    d3->SetDecodingConvention("unlisted");
    EXPECT_EQ(d3->GetDecodingConvention(), HOADecoder::SN3D);
    // A type outside the enumeration leaves the decoder at Basic, which was also its default.
    d3->SetDecoderType(static_cast<HOADecoder::HOADecoderType>(7));
    EXPECT_EQ(d3->GetDecoderType(), HOADecoder::Basic);
}

TEST(HOADecoder, UnknownMethodGivesSilenceAndLeavesTheMatrixQueryUntouched)
{
    auto d = makeHOA3D(1, icosahedron());
    d->SetDecoderMethod(static_cast<HOADecoder::HOADecoderMethod>(2));
    // 42 marks the matrix: for an unknown method the query must neither resize it nor write to it,
    // so the size is checked before the value.
    tarnodsp::MatrixDouble m(1, 1, 42.0);
    d->GetDecoderMatrix(m);
    ASSERT_EQ(m.GetNumRows(), 1u);
    EXPECT_EQ(m[0][0], 42.0);
    Channels in(4, 4096), out(12, 4096);
    for (auto& c : in.data)
        std::fill(c.begin(), c.end(), 1.0f);
    d->Process(out.ptr(), in.ptr(), 4096);
    // The last sample is used so that any gain ramp has had the whole 4096 samples to end.
    for (auto& o : out.data)
        EXPECT_EQ(o.back(), 0.0f);
}

// ---------------------------------------------------------------------------
// Higher order: decoding matrices against the independent reference

namespace {
// Checks both decoding methods of d against the reference. The decoder must already hold the
// positions in layout, which must not be empty, and must have the given order. It returns void
// because the ASSERT macros leave by a plain return, and a failure ends this helper but not the
// calling test. The decoder is left set to the pseudo-inverse.
void expectMatrixMatchesReference(HOADecoder& d, std::vector<CartesianVector> const& layout, int order, bool threeD,
                                  double tolerance)
{
    RMatrix C;
    std::vector<std::vector<Real>> columns;
    for (auto const& p : layout)
        columns.push_back(threeD ? realHarmonics3D(order, p)
                                 : realHarmonics2D(order, p, d.GetDecodingConvention() == HOADecoder::N2D));
    std::size_t const K = columns[0].size(), L = layout.size();
    // Each loudspeaker's harmonics were gathered as one list; here they become a column of C, with
    // harmonics down the rows as pseudoInverse expects.
    C.assign(K, std::vector<Real>(L, 0.0L));
    for (std::size_t j = 0; j < L; ++j)
        for (std::size_t i = 0; i < K; ++i)
            C[i][j] = columns[j][i];

    tarnodsp::MatrixDouble m;
    // The projection decoder is the transpose of C divided by the number of loudspeakers, so its
    // entries can be compared with a fixed tolerance.
    d.SetDecoderMethod(HOADecoder::Projection);
    d.GetDecoderMatrix(m);
    ASSERT_EQ(m.GetNumRows(), L);
    ASSERT_EQ(m.GetNumColumns(), K);
    for (std::size_t j = 0; j < L; ++j)
        for (std::size_t i = 0; i < K; ++i)
            ASSERT_NEAR(m[j][i], static_cast<double>(C[i][j] / L), 1e-6) << "projection " << j << "," << i;

    RMatrix const D = pseudoInverse(C);
    d.SetDecoderMethod(HOADecoder::PseudoInverse);
    d.GetDecoderMatrix(m);
    // Entries of the pseudo-inverse grow as the layout gets worse, so the tolerance is taken
    // relative to the largest one. With a largest entry of 0.5, a tolerance of 1e-5 allows an
    // error of 5e-6.
    double scale = 0.0;
    for (auto const& row : D)
        for (Real x : row)
            scale = std::max(scale, static_cast<double>(std::fabs(x)));
    for (std::size_t j = 0; j < L; ++j)
        for (std::size_t i = 0; i < K; ++i)
            ASSERT_NEAR(m[j][i], static_cast<double>(D[j][i]), tolerance * scale) << "pinv " << j << "," << i;
}
}  // namespace

TEST(HOADecoder, MatricesAgreeWithIndependentPseudoInverseOnRegularAndDomeLayouts)
{
    for (int order = 1; order <= 4; ++order) {
        SCOPED_TRACE(order);
        // 32 loudspeakers exceed the 25 harmonics of order 4, so this layout stays on the first
        // form of the reference pseudo-inverse at all four orders.
        auto sphere = sphere32();
        auto regular = makeHOA3D(order, sphere);
        expectMatrixMatchesReference(*regular, sphere, order, true, 1e-5);
        auto dome = dome22();
        auto irregular = makeHOA3D(order, dome);
        // Conditioning is ten times the decimal logarithm of the condition number, so a value
        // above 3 means a number above about 2. This confirms that the dome really is irregular
        // before its matrices are compared, with a looser tolerance than the sphere's.
        EXPECT_GT(irregular->GetConditioning(), 3.0);
        expectMatrixMatchesReference(*irregular, dome, order, true, 1e-4);
    }
    // Circular harmonics on a pentagon and an irregular ring.
    for (int order = 1; order <= 2; ++order) {
        // Six loudspeakers with gaps of 50 to 80 degrees. Order 2 needs 5 harmonics, so both
        // orders here have at least as many loudspeakers as harmonics.
        std::vector<CartesianVector> ring;
        for (double a : {0.0, 50.0, 100.0, 170.0, 220.0, 300.0})
            ring.push_back(fromDegrees(a, 0.0));
        std::unique_ptr<HOADecoder> d(static_cast<HOADecoder*>(Vorn::HOA2DDecoder::Create(2 * order + 1, 6)));
        d->SetLoudspeakerPositions(ring.data());
        expectMatrixMatchesReference(*d, ring, order, false, 1e-5);
    }
}

// On a regular ring of 8, every 2-D convention and method decodes its own
// encoding as the basic decoder (rV 1, rE (2N + 1) / (2N + 2) at order 1:
// 2/3), the projection proportional to the pseudo-inverse; and the
// defaults of the encoder and the decoder agree: a source on a loudspeaker
// gets (2N + 1) / 8 there.
TEST(HOADecoder, TwoDimensionalConventionsDecodeTheirEncodingAsTheBasicDecoder)
{
    std::vector<CartesianVector> ring;
    for (int j = 0; j < 8; ++j)
        ring.push_back(fromDegrees(45.0 * j, 0.0));
    struct Case {
        char const* convention;  // null: both defaults
        HOADecoder::HOADecoderMethod method;
    };
    Case const cases[] = {{"SN2D", HOADecoder::Projection}, {"SN2D", HOADecoder::PseudoInverse},
                          {"N2D", HOADecoder::Projection},  {"N2D", HOADecoder::PseudoInverse},
                          {nullptr, HOADecoder::PseudoInverse}};
    for (int order = 1; order <= 3; ++order) {
        for (Case const& c : cases) {
            SCOPED_TRACE(::testing::Message() << "order " << order << " " << (c.convention ? c.convention : "defaults")
                                              << " method " << c.method);
            unsigned int const channels = 2 * order + 1;
            Vorn::HOA2DPanning encoder(1, channels);
            std::unique_ptr<HOADecoder> d(static_cast<HOADecoder*>(Vorn::HOA2DDecoder::Create(channels, 8)));
            // Without a convention neither side is set, so this case fails if the encoder and the
            // decoder ever stop sharing the same default.
            if (c.convention) {
                encoder.SetEncodingConvention(c.convention);
                d->SetDecodingConvention(c.convention);
            }
            d->SetDecoderMethod(c.method);
            d->SetLoudspeakerPositions(ring.data());
            tarnodsp::MatrixDouble m;
            d->GetDecoderMatrix(m);
            for (double azimuth : {0.0, 45.0, 100.0}) {
                encoder.SetSourcePosition(0, fromDegrees(azimuth, 0.0), true);
                std::vector<float> s(channels);
                encoder.GetGains(s.data());
                CartesianVector rV(0, 0, 0), rE(0, 0, 0);
                double sum = 0, energy = 0;
                std::vector<double> g(8, 0.0);
                // The gains g are the decoding matrix times the encoded source. rV sums the
                // loudspeaker directions weighted by gain and rE weighted by squared gain, so both
                // point at the source when the decoder is right.
                for (unsigned int j = 0; j < 8; ++j) {
                    for (unsigned int i = 0; i < channels; ++i)
                        g[j] += m[j][i] * s[i];
                    rV += ring[j] * static_cast<float>(g[j]);
                    rE += ring[j] * static_cast<float>(g[j] * g[j]);
                    sum += g[j];
                    energy += g[j] * g[j];
                }
                CartesianVector const direction = fromDegrees(azimuth, 0.0);
                // Dividing by the sum removes the overall level. The projection, with half the
                // gains of the pseudo-inverse, must therefore reach the same value.
                EXPECT_NEAR(Dot(rV, direction) / sum, 1.0, 1e-5);
                if (order == 1) {
                    // At order 1 the gain at angle a from the source is proportional to 1 + 2 cos
                    // a. Round the ring its square has a mean of 3, and its square times cos a a
                    // mean of 2, hence 2/3. The loudspeaker count does not enter on a regular ring
                    // of 8.
                    EXPECT_NEAR(Dot(rE, direction) / energy, 2.0 / 3.0, 1e-5);
                }
                // The absolute level is checked for the pseudo-inverse alone, since the projection
                // gives half of it. At azimuth 0 the source lies on loudspeaker 0, where all 2N +
                // 1 terms add in phase.
                if (c.method == HOADecoder::PseudoInverse && azimuth == 0.0) {
                    EXPECT_NEAR(g[0], channels / 8.0, 1e-5);  // 0.875 at order 3
                }
            }
        }
    }
}

TEST(HOADecoder, OnDesignsProjectionAndPseudoInverseCoincideWithUnitCondition)
{
    struct Case {
        std::vector<CartesianVector> layout;
        unsigned int order;
        bool threeD;
        bool n2d;
    };
    std::vector<CartesianVector> square, heptagon;
    for (int i = 0; i < 4; ++i)
        square.push_back(fromDegrees(90.0 * i, 0.0));
    // Seven loudspeakers are the fewest that carry the seven harmonics of order 3 on a ring. The 5
    // degree offset keeps the result from depending on a loudspeaker at azimuth 0.
    for (int i = 0; i < 7; ++i)
        heptagon.push_back(fromDegrees(360.0 / 7.0 * i + 5.0, 0.0));
    Case const cases[] = {{icosahedron(), 1, true, false}, {icosahedron(), 2, true, false},
                          {square, 1, false, false},       {heptagon, 3, false, false},
                          {square, 1, false, true},        {heptagon, 3, false, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.layout.size() << (c.n2d ? " N2D" : ""));
        unsigned const L = static_cast<unsigned>(c.layout.size());
        std::unique_ptr<HOADecoder> d(static_cast<HOADecoder*>(
            c.threeD ? Vorn::HOA3DDecoder::Create((c.order + 1) * (c.order + 1), L)
                     : Vorn::HOA2DDecoder::Create(2 * c.order + 1, L)));
        // The convention changes the harmonics that the matrix is built from, so it also changes
        // the conditioning read below, about 1.5 for N2D instead of 0.
        if (c.n2d)
            d->SetDecodingConvention(HOADecoder::N2D);
        d->SetLoudspeakerPositions(c.layout.data());
        // In 2-D SN2D every harmonic has a mean square of 1/2 on the ring: a
        // condition of 1 and a pseudo-inverse twice the projection. N2D
        // raises the sectoral ones to 1 (a condition of sqrt2); its
        // projection stays the same decoder, half the pseudo-inverse.
        double const factor = c.threeD ? 1.0 : 2.0;
        EXPECT_NEAR(d->GetConditioning(), c.n2d ? 10.0 * std::log10(std::sqrt(2.0)) : 0.0, 1e-4);
        tarnodsp::MatrixDouble projection, inverse;
        d->SetDecoderMethod(HOADecoder::Projection);
        d->GetDecoderMatrix(projection);
        d->SetDecoderMethod(HOADecoder::PseudoInverse);
        d->GetDecoderMatrix(inverse);
        for (unsigned j = 0; j < projection.GetNumRows(); ++j)
            for (unsigned i = 0; i < projection.GetNumColumns(); ++i)
                EXPECT_NEAR(projection[j][i] * factor, inverse[j][i], 1e-6);
        // The determinants below assume harmonics with a mean square of 1, which holds for the 3-D
        // cases and not for the circular ones.
        if (!c.threeD)
            continue;
        HOADecoder::HOADecoderInfos infos;
        d->GetDecoderInfos(infos);
        // P P^T = I / L on a design: det = L^-K; and det(P P^T / L) = L^-2K.
        double const K = d->GetNumInputs();
        // The values are tiny, 12^-9 or about 2e-10 for order 2 on the icosahedron, so they are
        // compared as a ratio. An absolute tolerance of 1e-3 would accept zero as well.
        EXPECT_NEAR(infos.semiRegularity / std::pow(L, -K), 1.0, 1e-3);
        EXPECT_NEAR(infos.regularity / std::pow(L, -2.0 * K), 1.0, 1e-3);
    }
}

TEST(HOADecoder, CrowdedLayoutIsBadlyConditioned)
{
    // Four loudspeakers within 30 degrees around the y axis. There sin(phi) stays between about
    // 0.97 and 1, almost a multiple of the constant omnidirectional harmonic, so two rows of the
    // matrix are nearly dependent.
    std::vector<CartesianVector> crowded;
    for (double a : {75.0, 85.0, 95.0, 105.0})
        crowded.push_back(fromDegrees(a, 0.0));
    std::unique_ptr<HOADecoder> d(static_cast<HOADecoder*>(Vorn::HOA2DDecoder::Create(3, 4)));
    d->SetLoudspeakerPositions(crowded.data());
    EXPECT_GT(d->GetConditioning(), HOADecoder::DecoderConditionningThreshold);
    tarnodsp::MatrixDouble projection, inverse;
    // The first query returns the pseudo-inverse because that is the default method.
    d->GetDecoderMatrix(inverse);
    d->SetDecoderMethod(HOADecoder::Projection);
    d->GetDecoderMatrix(projection);
    double maxP = 0.0, maxQ = 0.0;
    for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 3; ++i) {
            maxP = std::max(maxP, std::fabs(projection[j][i]));
            maxQ = std::max(maxQ, std::fabs(inverse[j][i]));
        }
    // Projection entries cannot exceed 1/4 here: harmonics of at most 1 divided by four
    // loudspeakers. The pseudo-inverse has to amplify the nearly missing direction, and its
    // entries grow far beyond that.
    EXPECT_GT(maxQ, 10.0 * maxP);
}

// ---------------------------------------------------------------------------
// Higher order: processing

namespace {
// Steady loudspeaker levels of a plane wave from direction d, encoded by the panner.
std::vector<float> decodePlaneWave(HOADecoder& d, CartesianVector const& direction)
{
    unsigned const K = d.GetNumInputs(), L = d.GetNumOutputs();
    Vorn::HOA3DPanning panner(1, K);
    // The panner must encode in N3D, the default convention of a 3-D decoder; otherwise the
    // degrees would reach the matrix with the wrong relative weights.
    panner.SetEncodingConvention(Vorn::HOAPanning::N3D);
    std::vector<float> g(K, 0.0f);
    panner.convert(direction, g.data(), 0);
    Channels in(K, 4096), out(L, 4096);
    // A constant signal at each channel's encoding gain stands for a steady plane wave. After 4096
    // samples the last output sample is the settled loudspeaker level, with its sign.
    for (unsigned i = 0; i < K; ++i)
        std::fill(in[i].begin(), in[i].end(), g[i]);
    d.Process(out.ptr(), in.ptr(), 4096);
    std::vector<float> levels;
    for (unsigned j = 0; j < L; ++j)
        levels.push_back(out[j].back());
    return levels;
}

// Neither vector needs unit length, so an unnormalised energy vector can be passed, but neither
// may be zero. For parallel vectors rounding can put the cosine just above 1, and the clamp then
// keeps acos from returning NaN.
double angleDegrees(CartesianVector const& a, CartesianVector const& b)
{
    double const dot = a.x * b.x + a.y * b.y + a.z * b.z;
    double const na = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), nb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    return std::acos(std::clamp(dot / (na * nb), -1.0, 1.0)) * 180.0 / Pi;
}
}  // namespace

TEST(HOADecoder, PlaneWaveIsLoudestNearItsDirectionAndEnergyVectorPointsAtIt)
{
    auto layout = sphere32();
    for (auto direction : {fromDegrees(20.0, 10.0), fromDegrees(-130.0, 40.0), fromDegrees(75.0, -50.0)}) {
        // Index 0 holds the energy vector length of the basic decoder and index 1 that of max-rE,
        // compared once both have run for the same direction.
        double length[2] = {0.0, 0.0};
        for (auto type : {HOADecoder::Basic, HOADecoder::MaxRe}) {
            auto d = makeHOA3D(3, layout);
            d->SetDecoderType(type);
            std::vector<float> const levels = decodePlaneWave(*d, direction);
            std::size_t loudest = 0, nearest = 0;
            CartesianVector rE(0, 0, 0);
            double total = 0.0;
            for (std::size_t j = 0; j < layout.size(); ++j) {
                // Squares are compared because loudspeakers away from the source can have negative
                // gains, and a strong negative one must count as loud.
                if (levels[j] * levels[j] > levels[loudest] * levels[loudest])
                    loudest = j;
                if (angleDegrees(layout[j], direction) < angleDegrees(layout[nearest], direction))
                    nearest = j;
                float const e = levels[j] * levels[j];
                rE += layout[j] * e;
                total += e;
            }
            EXPECT_EQ(loudest, nearest);
            EXPECT_LT(angleDegrees(rE, direction), 3.0);
            // Dividing by the total energy gives a length that does not depend on level: 1 if a
            // single loudspeaker plays, less as the energy spreads.
            length[type == HOADecoder::MaxRe ? 1 : 0] = std::sqrt(Dot(rE, rE)) / total;
        }
        // The max-rE weights concentrate the energy: a longer energy vector.
        EXPECT_GT(length[1], length[0]);
    }
}

TEST(HOADecoder, WeightingLeavesTheCallersInputsAndIsSafeBeforeTheFirstLayout)
{
    auto layout = sphere32();
    // This decoder gets no positions, so it has no matrix to play through. Its weights must
    // nevertheless be there, one for each of the 16 channels, since the weighting types below read
    // them.
    std::unique_ptr<HOADecoder> fresh(static_cast<HOADecoder*>(Vorn::HOA3DDecoder::Create(16, 32)));
    fresh->Configure(44100.0f, 128, true);
    EXPECT_EQ(fresh->GetMaxReWeights().size(), 16u);
    EXPECT_EQ(fresh->GetInPhaseWeights().size(), 16u);
    Channels in(16, 128), out(32, 128);
    for (unsigned i = 0; i < 16; ++i)
        std::fill(in[i].begin(), in[i].end(), 0.5f);
    // The same decoder goes through single-band and dual-band weightings in turn, which also
    // covers changing type without a layout.
    for (auto type : {HOADecoder::InPhase, HOADecoder::MaxRe, HOADecoder::BasicMaxRe, HOADecoder::MaxReInPhase}) {
        fresh->SetDecoderType(type);
        fresh->Process(out.ptr(), in.ptr(), 128);
        for (auto& o : out.data)
            EXPECT_EQ(o.back(), 0.0f);
    }

    for (auto type : {HOADecoder::InPhase, HOADecoder::MaxRe}) {
        auto d = makeHOA3D(3, layout);
        d->SetDecoderType(type);
        CartesianVector const direction = fromDegrees(40.0, 20.0);
        Vorn::HOA3DPanning panner(1, 16);
        panner.SetEncodingConvention(Vorn::HOAPanning::N3D);
        std::vector<float> g(16);
        panner.convert(direction, g.data(), 0);
        Channels input(16, 4096), output(32, 4096);
        for (unsigned i = 0; i < 16; ++i)
            std::fill(input[i].begin(), input[i].end(), g[i]);
        // A full copy taken before processing. The comparison is exact, because the decoder has to
        // weight its own copy of the channels and may not touch the caller's samples at all.
        Channels const original = input;
        d->Process(output.ptr(), input.ptr(), 4096);
        EXPECT_EQ(input.data, original.data);
        // The reference points into the decoder and stays valid while d lives. Two types are
        // looped over, so one choice between them is enough.
        std::vector<double> const& w = type == HOADecoder::InPhase ? d->GetInPhaseWeights() : d->GetMaxReWeights();
        tarnodsp::MatrixDouble m;
        d->GetDecoderMatrix(m);
        for (unsigned j = 0; j < 32; ++j) {
            double expected = 0.0;
            // The matrix query returns the gains without weights, so the expected level is matrix
            // entry times channel weight times encoding gain. This also fails if the weights were
            // ever applied twice.
            for (unsigned i = 0; i < 16; ++i)
                expected += m[j][i] * w[i] * g[i];
            EXPECT_NEAR(output[j].back(), expected, 1e-5);
        }
    }
}

TEST(HOADecoder, InPlaceProcessingGivesTheSameOutputs)
{
    auto layout = sphere32();
    for (auto type : {HOADecoder::Basic, HOADecoder::InPhase, HOADecoder::BasicMaxRe}) {
        // Two decoders with the same settings are needed, because each keeps ramps and band
        // splitter state from block to block and one run would disturb the other.
        auto a = makeHOA3D(2, layout);
        auto b = makeHOA3D(2, layout);
        a->SetDecoderType(type);
        b->SetDecoderType(type);
        // shared has as many channels as there are outputs, and its first nine hold the inputs.
        // Writing an output there destroys an input, so the decoder must have finished reading the
        // block's inputs by then.
        Channels in(9, 2048), out(32, 2048), shared(32, 2048);
        for (unsigned i = 0; i < 9; ++i)
            for (unsigned n = 0; n < 2048; ++n) {
                in[i][n] = std::sin(0.01f * (i + 1) * n);
                shared[i][n] = in[i][n];
            }
        decodertest::RunBlocks(*a, out, in, 2048, 256);
        decodertest::RunBlocks(*b, shared, shared, 2048, 256);
        for (unsigned j = 0; j < 32; ++j)
            for (unsigned n = 0; n < 2048; n += 97)
                ASSERT_NEAR(shared[j][n], out[j][n], 1e-6f) << type << " " << j << " " << n;
    }
}

TEST(HOADecoder, DualBandFollowsBasicAtLowAndMaxReAtHighFrequencies)
{
    auto layout = sphere32();
    CartesianVector const direction = fromDegrees(30.0, 15.0);
    // Measures each loudspeaker's RMS level for a sine from one direction. Every call builds its
    // own decoder, so nothing carries over between types or frequencies. RMS ignores phase, so a
    // phase shift from the band splitters does not count as an error.
    auto rmsLevels = [&](HOADecoder::HOADecoderType type, double frequency) {
        auto d = makeHOA3D(3, layout);
        d->SetDecoderType(type);
        settle(*d);
        Vorn::HOA3DPanning panner(1, 16);
        panner.SetEncodingConvention(Vorn::HOAPanning::N3D);
        std::vector<float> g(16);
        panner.convert(direction, g.data(), 0);
        unsigned const n = 16384;
        Channels in(16, n), out(32, n);
        for (unsigned t = 0; t < n; ++t) {
            float const s = static_cast<float>(std::sin(2.0 * Pi * frequency * t / 44100.0));
            for (unsigned i = 0; i < 16; ++i)
                in[i][t] = g[i] * s;
        }
        decodertest::RunBlocks(*d, out, in, n, 512);
        std::vector<double> rms;
        for (unsigned j = 0; j < 32; ++j) {
            double e = 0.0;
            // The first half is left out so that the onset of the filters has died away. At 60 Hz
            // the remaining 8192 samples still cover about 11 periods.
            for (unsigned t = n / 2; t < n; ++t)
                e += out[j][t] * out[j][t];
            rms.push_back(std::sqrt(e / (n / 2)));
        }
        return rms;
    };
    auto const basicLow = rmsLevels(HOADecoder::Basic, 60.0);
    auto const dualLow = rmsLevels(HOADecoder::BasicMaxRe, 60.0);
    auto const maxReHigh = rmsLevels(HOADecoder::MaxRe, 8000.0);
    auto const dualHigh = rmsLevels(HOADecoder::BasicMaxRe, 8000.0);
    auto const basicHigh = rmsLevels(HOADecoder::Basic, 8000.0);
    double peak = 0.0, lowError = 0.0, highError = 0.0, highVsBasic = 0.0;
    for (unsigned j = 0; j < 32; ++j) {
        peak = std::max(peak, basicLow[j]);
        lowError = std::max(lowError, std::fabs(dualLow[j] - basicLow[j]));
        // In the high band the dual-band decoder is compared with max-rE, in the low band with
        // basic. Each error is the worst loudspeaker's, and both are judged against the loudest
        // basic level.
        highError = std::max(highError, std::fabs(dualHigh[j] - maxReHigh[j]));
        highVsBasic = std::max(highVsBasic, std::fabs(maxReHigh[j] - basicHigh[j]));
    }
    EXPECT_LT(lowError, 0.05 * peak);
    EXPECT_LT(highError, 0.05 * peak);
    // Without this check the test could pass with a dual-band decoder that does nothing, if basic
    // and max-rE happened to give nearly equal levels at 8 kHz.
    EXPECT_GT(highVsBasic, 4.0 * highError);  // the two references differ clearly
}

// The band splitters stand still while a single-band type runs: a return to a
// dual-band type must not play what they held from before.
TEST(HOADecoder, ReturningToDualBandReleasesNothingOld)
{
    for (HOADecoder::HOADecoderType dual : {HOADecoder::BasicMaxRe, HOADecoder::MaxReInPhase}) {
        auto d = makeHOA3D(3, sphere32());
        d->SetDecoderType(dual);
        settle(*d);
        unsigned const n = 2048;
        Channels loud(16, n), silence(16, n), out(32, n);
        // Each channel starts i radians further on, so the channels do not pass through zero
        // together and the splitters hold something when the loud part ends.
        for (unsigned i = 0; i < 16; ++i)
            for (unsigned t = 0; t < n; ++t)
                loud[i][t] = 0.3f * static_cast<float>(std::sin(0.05 * t + i));
        decodertest::RunBlocks(*d, out, loud, n, 256);
        d->SetDecoderType(HOADecoder::Basic);
        // Silence is played through the single-band type for 2048 samples. At 44.1 kHz the 30 ms
        // fade takes 1323, so the dual-band path is out of use before the type changes back.
        decodertest::RunBlocks(*d, out, silence, n, 256);
        d->SetDecoderType(dual);
        decodertest::RunBlocks(*d, out, silence, n, 256);
        float peak = 0.0f;
        for (unsigned j = 0; j < 32; ++j)
            for (unsigned t = 0; t < n; ++t)
                peak = std::max(peak, std::fabs(out[j][t]));
        // The input has been silent since the type change to basic, so any non-zero sample would
        // be old filter content. That is why the comparison with zero is exact. RunBlocks
        // overwrote out, so only the last stretch is examined.
        EXPECT_EQ(peak, 0.0f) << dual;
    }
}

// The weights act before the gain matrix, so a change of weighting type while
// a source plays stepped the outputs at once (0.26 of a DC source's level,
// basic to maxre); a dual-band type entered from a single-band one started
// from cleared band splitters and dipped by 0.94. The change cross-fades over
// the matrix's 30 ms and ends on what a decoder of the new type gives; so
// does a replacement decoder of the new type continuing from the playing one
// (the threaded renderer's redesign).
TEST(HOADecoder, AChangeOfWeightingTypeCrossFades)
{
    using T = HOADecoder::HOADecoderType;
    struct Change {
        T from, to;
    };
    // The pairs cover single-band to single-band, entering and leaving a dual-band type, and one
    // dual-band type to the other, since the fade has different state to handle in each.
    Change const changes[] = {{HOADecoder::Basic, HOADecoder::MaxRe},
                              {HOADecoder::MaxRe, HOADecoder::InPhase},
                              {HOADecoder::Basic, HOADecoder::BasicMaxRe},
                              {HOADecoder::MaxReInPhase, HOADecoder::Basic},
                              {HOADecoder::BasicMaxRe, HOADecoder::MaxReInPhase},
                              {HOADecoder::InPhase, HOADecoder::MaxReInPhase}};
    Vorn::HOA3DPanning panner(1, 16);
    panner.SetEncodingConvention(Vorn::HOAPanning::N3D);
    std::vector<float> g(16);
    panner.convert(fromDegrees(30.0, 15.0), g.data(), 0);
    unsigned const n = 8192;
    // With constant inputs the settled outputs are constant too, so any difference between
    // neighbouring samples after the change comes from the change itself.
    Channels dc(16, n);
    for (unsigned i = 0; i < 16; ++i)
        std::fill(dc[i].begin(), dc[i].end(), g[i]);
    for (bool const replaced : {false, true}) {
        for (Change const& c : changes) {
            auto d = makeHOA3D(3, sphere32());
            d->SetDecoderType(c.from);
            Channels before(32, n), after(32, n);
            decodertest::RunBlocks(*d, before, dc, n, 64);
            if (replaced) {
                auto next = makeHOA3D(3, sphere32());
                next->SetDecoderType(c.to);
                next->Clear();
                // The new decoder takes over from the playing one while that still exists; the
                // move on the next line destroys the old decoder. Clear comes first, since
                // clearing afterwards could drop what was taken over.
                next->ContinueFrom(*d);
                d = std::move(next);
            } else {
                d->SetDecoderType(c.to);
            }
            decodertest::RunBlocks(*d, after, dc, n, 64);
            // A decoder that has had the new type from the start gives the level the changed one
            // must end on. It runs for the same length, so its own gains have settled as well.
            auto fresh = makeHOA3D(3, sphere32());
            fresh->SetDecoderType(c.to);
            Channels reference(32, n);
            decodertest::RunBlocks(*fresh, reference, dc, n, 64);
            float level = 0.0f, step = 0.0f, end = 0.0f;
            for (unsigned j = 0; j < 32; ++j) {
                level = std::max(level, std::fabs(before[j][n - 1]));
                // The jump across the change itself, from the last sample before it to the first
                // after it. The loop below then looks for steps inside the fade.
                step = std::max(step, std::fabs(after[j][0] - before[j][n - 1]));
                for (unsigned t = 1; t < n; ++t)
                    step = std::max(step, std::fabs(after[j][t] - after[j][t - 1]));
                end = std::max(end, std::fabs(after[j][n - 1] - reference[j][n - 1]));
            }
            // The limit is 0.5 percent of the loudest level per sample. Spread evenly over 30 ms
            // at 44.1 kHz, a change moves by 1/1323 of its size per sample, well inside it,
            // whereas an immediate switch would not be.
            EXPECT_LT(step, 0.005f * level) << c.from << " -> " << c.to << (replaced ? " (replaced)" : "");
            EXPECT_LT(end, 1e-6f) << c.from << " -> " << c.to << (replaced ? " (replaced)" : "");
        }
    }
}
