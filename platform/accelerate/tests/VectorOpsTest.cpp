/*
 * Checks the vector operations against scalar loops, std::complex and small hand-worked tables.
 * Inputs come from seeded pseudo-random arrays or literals, and each test builds its own buffers,
 * so the tests do not depend on one another. Comparisons are exact where values are only selected
 * or moved, and allow a tolerance where rounding may differ.
 */
#include "accelerate/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Reseeds rand on each call, so the contents depend on the seed alone and not on which tests ran
// before. Values lie from -1 to 1, which covers both signs.
std::vector<float> Random(size_t n, unsigned seed) {
    std::vector<float> v(n);
    srand(seed);
    for (auto& x : v) x = float(rand()) / float(RAND_MAX) * 2.0f - 1.0f;
    return v;
}

// Binary operations against a scalar reference, contiguous and strided.
struct BinaryCase {
    const char* name;
    // One common signature, inputs in the order A, B, lets a single loop drive all the cases;
    // operations with another order are wrapped in a lambda.
    std::function<void(const float*, long, const float*, long, float*, long, unsigned long)> op;
    // Expected value for one pair of elements, worked out without strides.
    std::function<float(float, float)> ref;
};

// Runs each case with stride 1 and stride 3, so that both the contiguous and the general loop of
// the implementation are exercised.
TEST(VectorOps, BinaryOperationsMatchScalarReference) {
    const std::vector<BinaryCase> cases = {
        {"vadd", vDSP_vadd, [](float a, float b) { return a + b; }},
        {"vmul", vDSP_vmul, [](float a, float b) { return a * b; }},
        // vsub and vdiv take the second operand first.
        {"vsub", [](const float* a, long ia, const float* b, long ib, float* c, long ic, unsigned long n) { vDSP_vsub(b, ib, a, ia, c, ic, n); },
         [](float a, float b) { return a - b; }},
        {"vdiv", [](const float* a, long ia, const float* b, long ib, float* c, long ic, unsigned long n) { vDSP_vdiv(b, ib, a, ia, c, ic, n); },
         [](float a, float b) { return a / (b + 3.0f); }},
        {"vdist", vDSP_vdist, [](float a, float b) { return std::sqrt(a * a + b * b); }},
    };
    for (const auto& c : cases) {
        for (long stride : {1L, 3L}) {
            const size_t n = 37;
            auto a = Random(n * stride, 1), b = Random(n * stride, 2);
            if (std::string(c.name) == "vdiv")
                for (auto& x : b) x += 3.0f;
            // 99 lies outside what these inputs can produce, so an element still holding it was
            // not written.
            std::vector<float> out(n * stride, 99.0f);
            c.op(a.data(), stride, b.data(), stride, out.data(), stride, n);
            for (size_t i = 0; i < n; ++i) {
                float bi = b[i * stride];
                // The divisors were raised by 3 to lie from 2 to 4, away from zero. The reference
                // adds that 3 itself, so it has to be taken off again here.
                if (std::string(c.name) == "vdiv") bi -= 3.0f;
                EXPECT_FLOAT_EQ(out[i * stride], c.ref(a[i * stride], bi)) << c.name << " stride " << stride << " at " << i;
            }
            // At stride 3 the writes go to 0, 3, 6 and so on, so index 1 must keep its filler. At
            // stride 1 it holds a real result and cannot be checked this way.
            if (stride > 1) {
                EXPECT_EQ(out[1], 99.0f) << c.name << " wrote between strides";
            }
        }
    }
}

// The output buffer is reused without clearing, since each call overwrites all n elements before
// they are compared.
TEST(VectorOps, ScalarAndFusedOperations) {
    const size_t n = 33;
    auto a = Random(n, 3), c = Random(n, 4), b = Random(n, 5);
    const float s = 0.75f, t = -0.25f;
    std::vector<float> out(n);
    vDSP_vsmul(a.data(), 1, &s, out.data(), 1, n);
    for (size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], a[i] * s);
    vDSP_vsadd(a.data(), 1, &s, out.data(), 1, n);
    for (size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], a[i] + s);
    vDSP_vsma(a.data(), 1, &s, c.data(), 1, out.data(), 1, n);
    for (size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], a[i] * s + c[i]);
    vDSP_vma(a.data(), 1, b.data(), 1, c.data(), 1, out.data(), 1, n);
    for (size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], a[i] * b[i] + c[i]);
    vDSP_vsmsa(a.data(), 1, &s, &t, out.data(), 1, n);
    for (size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], a[i] * s + t);
    vDSP_vintb(a.data(), 1, c.data(), 1, &s, out.data(), 1, n);
    for (size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(out[i], a[i] + (c[i] - a[i]) * s);
    // In place, as callers accumulate into an output.
    std::vector<float> acc = c;
    // The first input and the output are the same array; c keeps the original values needed for
    // the comparison.
    vDSP_vadd(acc.data(), 1, a.data(), 1, acc.data(), 1, n);
    for (size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(acc[i], c[i] + a[i]);
}

TEST(VectorOps, CopyFillClearAndReductions) {
    auto a = Random(100, 6);
    std::vector<float> out(100, 5.0f);
    vDSP_vcopy(a.data(), 1, out.data(), 1, 100);
    EXPECT_EQ(out, a);
    const float v = 2.5f;
    // Stride 2 with 50 elements touches the even indices 0 to 98, so the odd ones must still hold
    // the copied values.
    vDSP_vfill(&v, out.data(), 2, 50);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(out[i], i % 2 ? a[i] : 2.5f);
    vDSP_vclr(out.data(), 1, 100);
    for (float x : out) EXPECT_EQ(x, 0.0f);

    // References accumulate in double to keep their own rounding well below the tolerances. The
    // starting extremes lie far outside the -1 to 1 input range, so the first element replaces
    // them.
    double dot = 0, sum = 0, sq = 0, mx = -1e9, mn = 1e9, mag = 0;
    size_t imax = 0;
    for (size_t i = 0; i < 100; ++i) {
        dot += double(a[i]) * a[99 - i];
        sum += a[i];
        sq += double(a[i]) * a[i];
        // The strict comparison keeps the first maximum, matching vDSP_maxvi if the random data
        // holds equal maxima.
        if (a[i] > mx) { mx = a[i]; imax = i; }
        mn = std::min<double>(mn, a[i]);
        mag = std::max<double>(mag, std::fabs(a[i]));
    }
    // The reversed copy lines up with a[99 - i] in the reference. Using a different second operand
    // stops the dot product from passing as a mere sum of squares.
    std::vector<float> rev(a.rbegin(), a.rend());
    float r;
    vDSP_dotpr(a.data(), 1, rev.data(), 1, &r, 100);
    EXPECT_NEAR(r, dot, 1e-4);
    vDSP_sve(a.data(), 1, &r, 100);
    EXPECT_NEAR(r, sum, 1e-4);
    vDSP_svesq(a.data(), 1, &r, 100);
    EXPECT_NEAR(r, sq, 1e-4);
    vDSP_rmsqv(a.data(), 1, &r, 100);
    EXPECT_NEAR(r, std::sqrt(sq / 100), 1e-5);
    vDSP_meanv(a.data(), 1, &r, 100);
    EXPECT_NEAR(r, sum / 100, 1e-6);
    vDSP_maxv(a.data(), 1, &r, 100);
    // Exact equality is right here: a maximum is one of the inputs, and going from float to double
    // and back loses nothing.
    EXPECT_EQ(r, float(mx));
    vDSP_minv(a.data(), 1, &r, 100);
    EXPECT_EQ(r, float(mn));
    vDSP_maxmgv(a.data(), 1, &r, 100);
    EXPECT_EQ(r, float(mag));
    vDSP_Length idx;
    vDSP_maxvi(a.data(), 1, &r, &idx, 100);
    EXPECT_EQ(idx, imax);
    // Empty reductions are defined.
    vDSP_meanv(a.data(), 1, &r, 0);
    // r still held the maximum magnitude, so a 0 shows that the empty call stored a result.
    EXPECT_EQ(r, 0.0f);
    vDSP_maxmgv(a.data(), 1, &r, 0);
    EXPECT_EQ(r, 0.0f);
}

// The ramp and table inputs are exactly representable in binary, which permits comparing whole
// vectors for equality.
TEST(VectorOps, RampInterpolationAndThreshold) {
    const float start = 1.0f, step = 0.5f;
    std::vector<float> ramp(5);
    vDSP_vramp(&start, &step, ramp.data(), 1, 5);
    EXPECT_EQ(ramp, (std::vector<float>{1.0f, 1.5f, 2.0f, 2.5f, 3.0f}));

    const std::vector<float> table = {0.0f, 10.0f, 20.0f, 40.0f};
    const std::vector<float> pos = {0.0f, 0.5f, 1.25f, 2.5f, 3.0f};
    std::vector<float> out(pos.size());
    vDSP_vlint(table.data(), pos.data(), 1, out.data(), 1, pos.size(), table.size());
    // Position 1.25 blends entries 1 and 2: 10 + 0.25 * 10 = 12.5. Position 3 is the last entry,
    // which has no neighbour to blend with and returns 40 directly.
    EXPECT_EQ(out, (std::vector<float>{0.0f, 5.0f, 12.5f, 30.0f, 40.0f}));

    const std::vector<float> x = {-1.0f, 0.2f, 0.5f, 0.7f};
    const float thr = 0.5f, lo = -0.5f, hi = 0.6f;
    vDSP_vthres(x.data(), 1, &thr, out.data(), 1, 4);
    // Input 0.5 equals the threshold and must survive. The buffer still has five elements from the
    // interpolation, so only the four just written are compared.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{0.0f, 0.0f, 0.5f, 0.7f}));
    vDSP_vclip(x.data(), 1, &lo, &hi, out.data(), 1, 4);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{-0.5f, 0.2f, 0.5f, 0.6f}));
}

// Values 0.3 and 0.9 each occur twice, at indices 0 and 2 and at 1 and 4. The lower index must
// come first in both directions, so the descending result is not simply the ascending one
// reversed.
TEST(VectorOps, IndexSortKeepsTiesInIndexOrder) {
    const std::vector<float> values = {0.3f, 0.9f, 0.3f, 0.1f, 0.9f};
    for (int order : {1, -1}) {
        std::vector<vDSP_Length> idx = {0, 1, 2, 3, 4};
        vDSP_vsorti(values.data(), idx.data(), nullptr, idx.size(), order);
        const std::vector<vDSP_Length> expected = order > 0 ? std::vector<vDSP_Length>{3, 0, 2, 1, 4}
                                                            : std::vector<vDSP_Length>{1, 4, 0, 2, 3};
        EXPECT_EQ(idx, expected) << "order " << order;
    }
    std::vector<float> v = values;
    vDSP_vsort(v.data(), v.size(), -1);
    EXPECT_EQ(v, (std::vector<float>{0.9f, 0.9f, 0.3f, 0.3f, 0.1f}));
}

// Uses std::complex as the reference for products, magnitudes, phases and the conversion between
// split and interleaved layouts.
TEST(VectorOps, SplitComplexMatchesStdComplex) {
    const size_t n = 17;
    auto ar = Random(n, 7), ai = Random(n, 8), br = Random(n, 9), bi = Random(n, 10), cr = Random(n, 11), ci = Random(n, 12);
    DSPSplitComplex A{ar.data(), ai.data()}, B{br.data(), bi.data()}, C{cr.data(), ci.data()};
    std::vector<float> dr(n), di(n), mag(n);
    DSPSplitComplex D{dr.data(), di.data()};
    // Joins element k of two separate part arrays into one complex number for the reference side.
    auto z = [](const std::vector<float>& r, const std::vector<float>& i, size_t k) { return std::complex<float>(r[k], i[k]); };

    vDSP_zvmul(&A, 1, &B, 1, &D, 1, n, 1);
    for (size_t k = 0; k < n; ++k) {
        auto e = z(ar, ai, k) * z(br, bi, k);
        EXPECT_NEAR(dr[k], e.real(), 1e-6); EXPECT_NEAR(di[k], e.imag(), 1e-6);
    }
    // With -1 the first operand is conjugated; conjugating B instead would give the opposite
    // imaginary sign and fail.
    vDSP_zvmul(&A, 1, &B, 1, &D, 1, n, -1);
    for (size_t k = 0; k < n; ++k) {
        auto e = std::conj(z(ar, ai, k)) * z(br, bi, k);
        EXPECT_NEAR(dr[k], e.real(), 1e-6); EXPECT_NEAR(di[k], e.imag(), 1e-6);
    }
    vDSP_zvma(&A, 1, &B, 1, &C, 1, &D, 1, n);
    for (size_t k = 0; k < n; ++k) {
        auto e = z(ar, ai, k) * z(br, bi, k) + z(cr, ci, k);
        EXPECT_NEAR(dr[k], e.real(), 1e-6); EXPECT_NEAR(di[k], e.imag(), 1e-6);
    }
    vDSP_zvzsml(&A, 1, &B, &D, 1, n);
    for (size_t k = 0; k < n; ++k) {
        // The reference uses element 0 of B for each k, because this operation multiplies by a
        // single complex number.
        auto e = z(ar, ai, k) * z(br, bi, 0);
        EXPECT_NEAR(dr[k], e.real(), 1e-6); EXPECT_NEAR(di[k], e.imag(), 1e-6);
    }
    vDSP_zvabs(&A, 1, mag.data(), 1, n);
    for (size_t k = 0; k < n; ++k) EXPECT_NEAR(mag[k], std::abs(z(ar, ai, k)), 1e-6);
    vDSP_zvmags(&A, 1, mag.data(), 1, n);
    // std::norm returns the squared magnitude, not its root, which is what vDSP_zvmags computes.
    for (size_t k = 0; k < n; ++k) EXPECT_NEAR(mag[k], std::norm(z(ar, ai, k)), 1e-6);
    vDSP_zvphas(&A, 1, mag.data(), 1, n);
    for (size_t k = 0; k < n; ++k) EXPECT_NEAR(mag[k], std::arg(z(ar, ai, k)), 1e-6);

    std::vector<DSPComplex> inter(n);
    // The interleaved stride is given in floats, so 2 means adjacent complex numbers. Converting
    // back must restore both parts exactly, as values are only moved.
    vDSP_ztoc(&A, 1, inter.data(), 2, n);
    for (size_t k = 0; k < n; ++k) { EXPECT_EQ(inter[k].real, ar[k]); EXPECT_EQ(inter[k].imag, ai[k]); }
    vDSP_ctoz(inter.data(), 2, &D, 1, n);
    EXPECT_EQ(dr, ar);
    EXPECT_EQ(di, ai);
}

}  // namespace
