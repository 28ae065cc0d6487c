/*
 * Builds a set of delays in two stages. The first, init, makes relative positions and their mean
 * for a given count; the second, recalc, bends the positions with a power so that their mean moves
 * towards the distribution, then stretches them between minimum and maximum. The setters adjust
 * the stored ends or distribution and finish with recalc, which relies on init having run for the
 * current count. The fdens functions stand apart and share no state with the generator.
 */
#include "room/VornDelgen.h"

#include "room/VornDefaultParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace Vorn {

float const Delgen::minMinimum = 1.0f;
float const Delgen::DefaultMinimum = 20.0f;
float const Delgen::DefaultMaximum = 40.0f;
float const Delgen::minSum = 0.0f;
float const Delgen::minMaximum = 0.0f;
float const Delgen::DefaultMinimumEchoDensity = 3.0f;
float const Delgen::MinDistribution = VornDefaultParameters::MinDistribution;
float const Delgen::MaxDistribution = VornDefaultParameters::MaxDistribution;
float const Delgen::DefaultDistribution = VornDefaultParameters::DefaultDistribution;
float const Delgen::MinSpan = 3.2879817f;

namespace {

constexpr float pseudoPrimelist[16] = {2, 5, 7, 11, 18, 23, 29, 37, 46, 59, 71, 82, 97, 113, 127, 145};
// Entry k of the table above takes part once the count reaches indexes[k]. For 4 delays these are
// 2, 11, 23 and 37, giving positions 0, 0.257, 0.6 and 1: small sets span the whole range too,
// since the entries ranked 1 and 2 are its ends.
constexpr unsigned int indexes[16] = {1, 8, 7, 4, 6, 3, 5, 2, 9, 10, 11, 12, 13, 14, 15, 16};

// A NaN fails both comparisons and is returned as it is, so callers test for finite input first.
float clampDistribution(float d)
{
    if (d < VornDefaultParameters::MinDistribution)
        return VornDefaultParameters::MinDistribution;
    if (d > VornDefaultParameters::MaxDistribution)
        return VornDefaultParameters::MaxDistribution;
    return d;
}

// A sum near the float range can put the maximum past it.
float finiteEnd(float v)
{
    return std::clamp(v, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

}  // namespace

Delgen::Delgen(unsigned int n, float minimum_, float maximum_, float)
    : numDelays(n), sum(0.0f), minimum(minimum_), maximum(maximum_), distribution(0.5f), meanPosition(0.5f)
{
    SetNumDelays(n);
}

void Delgen::init()
{
    delays.resize(numDelays, 0.0f);
    unsigned int const N = numDelays;
    if (N > 16) {
        positions.assign(N, 0.0f);
        order.clear();
        std::srand(0);
        double p = 0.0;
        std::vector<double> raw(N, 0.0);
        for (unsigned int i = 1; i < N; ++i) {
            // Steps are never negative, so the positions come out in ascending order. The divisor
            // has no lasting effect: the division by the span below cancels it.
            p += static_cast<double>(std::rand()) / 2147483648.0;
            raw[i] = p;
        }
        double const span = raw[N - 1] - raw[0];
        double total = 0.0;
        for (unsigned int i = 0; i < N; ++i) {
            positions[i] = span > 0.0 ? static_cast<float>((raw[i] - raw[0]) / span) : 0.0f;
            total += positions[i];
        }
        meanPosition = static_cast<float>(total / N);
        return;
    }
    positions.assign(pseudoPrimelist, pseudoPrimelist + 16);
    order.assign(indexes, indexes + 16);
    float const w = pseudoPrimelist[0];
    float const D = (N > 7 ? pseudoPrimelist[N - 1] : pseudoPrimelist[7]) - w;
    float total = 0.0f;
    for (unsigned int k = 0; k < 16; ++k) {
        // Entries past the range get positions above 1 (for 8 delays the ninth is 44 / 35), but
        // their rank keeps them out of both the mean and the set.
        positions[k] = (pseudoPrimelist[k] - w) / D;
        if (order[k] <= N)
            total += positions[k];
    }
    meanPosition = N > 0 ? total / static_cast<float>(N) : 0.0f;
}

void Delgen::recalc()
{
    // Negated so that a NaN difference is caught too. Equal ends of 20 become 20 and about 23.29.
    if (!(maximum - minimum > MinSpan))
        maximum = minimum + MinSpan;
    // Evenly spread positions raised to p have a mean near 1 / (p + 1). With a mean position of
    // 0.5, a distribution of 0.5 gives p = 1 (no bending) and 0.25 gives p = 3, crowding the
    // delays towards the minimum.
    float const p = (1.0f / distribution - 1.0f) / (1.0f / meanPosition - 1.0f);
    float const span = maximum - minimum;
    // Ends far apart in the float range overflow the span: place in double then.
    bool const wide = !std::isfinite(span);
    sum = 0.0f;
    auto place = [&](float u, unsigned int slot) {
        float const v = wide ? static_cast<float>(static_cast<double>(std::pow(u, p)) *
                                                      (static_cast<double>(maximum) - minimum) +
                                                  minimum)
                             : std::pow(u, p) * span + minimum;
        delays[slot] = std::clamp(v, minimum, maximum);
        sum += v;
    };
    if (numDelays > 16) {
        for (unsigned int i = 0; i < numDelays; ++i)
            place(positions[i], i);
        return;
    }
    unsigned int slot = 0;
    for (unsigned int k = 0; k < 16 && slot < numDelays; ++k)
        if (order[k] <= numDelays)
            place(positions[k], slot++);
}

void Delgen::SetNumDelays(unsigned int n)
{
    numDelays = n;
    init();
    // The maximum is compared with the minimum as given, before it is raised to 1 ms. The
    // distribution goes back to its default, so set another one after the count.
    float const given = minimum;
    minimum = std::max(minimum, minMinimum);
    maximum = std::max(given, maximum);
    distribution = clampDistribution(DefaultDistribution);
    recalc();
}

void Delgen::SetMinimum(float x)
{
    // An infinite end gives infinite spans and NaN delays: keep the set.
    if (!std::isfinite(x))
        return;
    // The minimum stops at the maximum, then recalc pushes the maximum on: with a maximum of 40,
    // asking for 50 gives 40 to about 43.29.
    minimum = x > maximum ? maximum : x;
    recalc();
}

void Delgen::SetMaximum(float x)
{
    if (!std::isfinite(x))
        return;
    maximum = x >= minimum ? x : minimum;
    recalc();
}

void Delgen::SetDistribution(float x)
{
    if (!std::isfinite(x))
        return;
    distribution = clampDistribution(x);
    recalc();
}

float const* Delgen::SetMinMax(float a, float b, float d)
{
    if (std::isfinite(a) && std::isfinite(b) && std::isfinite(d)) {
        minimum = std::max(a, minMinimum);
        maximum = std::max(a, b);
        distribution = clampDistribution(d);
        recalc();
    }
    return delays.data();
}

float const* Delgen::SetMinSum(float a, float s, float d)
{
    // A distribution outside (0, 1) has no meaning here and would give a
    // maximum of +-inf: keep the current set.
    if (!std::isfinite(a) || !std::isfinite(s) || !(d > 0.0f && d <= 1.0f) || numDelays == 0)
        return delays.data();
    minimum = a;
    distribution = d;
    // Solves mean = minimum + d * (maximum - minimum) for the maximum. Eight delays summing to 240
    // from 20 at 0.5 have a mean of 30, so the maximum is 40. A sum of 80 gives 0 instead, below
    // the minimum, and the ends are swapped.
    maximum = finiteEnd((s / static_cast<float>(numDelays) - a) / d + a);
    if (!(maximum >= minimum))
        std::swap(minimum, maximum);
    minimum = std::max(minimum, minMinimum);
    recalc();
    return delays.data();
}

void Delgen::SetSum(float s)
{
    if (!std::isfinite(s) || numDelays == 0)
        return;
    maximum = finiteEnd((s / static_cast<float>(numDelays) - minimum) / distribution + minimum);
    if (!(maximum >= minimum))
        std::swap(minimum, maximum);
    minimum = std::max(minimum, minMinimum);
    recalc();
}

// ---------------------------------------------------------------------------

float fdens(float density, float span, unsigned int n, float minEchoDensity)
{
    float lower, upper, echo, maxDelay, echoDensity;
    return fdens(density, span, n, minEchoDensity, lower, upper, echo, maxDelay, echoDensity);
}

float fdens(float density, float span, unsigned int n, float minEchoDensity, float& lowerBound, float& upperBound,
            float& echoBound, float& maxDelay, float& echoDensity)
{
    float const B = span / 1000.0f;
    float const N = static_cast<float>(n);
    float const E = 1000.0f * minEchoDensity;
    // Fits in 32 bits up to n = 1625.
    std::uint32_t const cube = std::uint32_t(n) * std::uint32_t(n) * (std::uint32_t(n) - 1u);
    lowerBound = 1.5f * B * N;
    upperBound = 0.5f * B * static_cast<float>(std::uint32_t(n) * (std::uint32_t(n) + 1u));
    echoBound = N * (B + static_cast<float>(cube) / (2.0f * E));
    // For 8 delays over 20 ms and a minimum echo density of 3, the bounds are 0.24, 0.72 and about
    // 0.757. A density of 0.86 is cut to 0.72, giving a maxDelay of 160 and an echoDensity of 3.2.
    // The lower bound keeps the divisor of echoDensity at B or more, so n and span must be above
    // 0.
    float const F = std::max(std::max(lowerBound, density / 4.0f), std::min(density, std::min(upperBound, echoBound)));
    maxDelay = 1000.0f * (2.0f * F / N - B);
    echoDensity = 0.001f * static_cast<float>(cube) / (2.0f * F / N - 2.0f * B);
    return F;
}

}  // namespace Vorn
