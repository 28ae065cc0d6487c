#pragma once
// Helpers shared by the binaural tests: block rendering and independent
// frequency-domain evaluation in long double.
#include "pan/VornPan.h"

#include <cmath>
#include <complex>
#include <vector>

namespace binauraltest {

using Complex = std::complex<long double>;
constexpr long double Pi = 3.14159265358979323846264338327950288L;

// Runs a mono input through the panner block by block; returns both ears.
inline void Render(Vorn::Pan& pan, std::vector<float> const& input, unsigned int block,
                   std::vector<float>& left, std::vector<float>& right)
{
    left.assign(input.size(), 0.0f);
    right.assign(input.size(), 0.0f);
    std::vector<float> in(block), l(block), r(block);
    for (std::size_t start = 0; start < input.size(); start += block) {
        std::size_t const n = std::min<std::size_t>(block, input.size() - start);
        std::copy(input.begin() + start, input.begin() + start + n, in.begin());
        float* ins[1] = {in.data()};
        float* outs[2] = {l.data(), r.data()};
        pan.Process(outs, ins, n);
        std::copy(l.begin(), l.begin() + n, left.begin() + start);
        std::copy(r.begin(), r.begin() + n, right.begin() + start);
    }
}

// Discrete-time Fourier transform of x at w radians per sample.
inline Complex Dtft(std::vector<float> const& x, long double w, std::size_t from = 0)
{
    Complex sum(0.0L, 0.0L);
    for (std::size_t n = from; n < x.size(); ++n)
        sum += static_cast<long double>(x[n]) * std::polar(1.0L, -w * static_cast<long double>(n - from));
    return sum;
}

// Response of a cascade in the exchange layout (gain, then b1 b2 a1 a2 per
// stage, each stage (1 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)).
inline Complex CascadeResponse(float const* c, unsigned int stages, long double w)
{
    Complex const z1 = std::polar(1.0L, -w);
    Complex const z2 = z1 * z1;
    Complex h(static_cast<long double>(c[0]), 0.0L);
    for (unsigned int s = 0; s < stages; ++s) {
        long double const b1 = c[1 + 4 * s], b2 = c[2 + 4 * s], a1 = c[3 + 4 * s], a2 = c[4 + 4 * s];
        h *= (1.0L + b1 * z1 + b2 * z2) / (1.0L + a1 * z1 + a2 * z2);
    }
    return h;
}

// Largest sample-to-sample step of a signal from sample `from` on.
inline float MaxStep(std::vector<float> const& x, std::size_t from)
{
    float m = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < x.size(); ++i)
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

inline float Peak(std::vector<float> const& x, std::size_t from)
{
    float m = 0.0f;
    for (std::size_t i = from; i < x.size(); ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

// Steady-state amplitude of a sinusoid at w in x[from..].
inline long double Amplitude(std::vector<float> const& x, long double w, std::size_t from)
{
    std::size_t const count = x.size() - from;
    return 2.0L * std::abs(Dtft(x, w, from)) / static_cast<long double>(count);
}

inline std::vector<float> Sine(std::size_t n, long double w, float amplitude = 1.0f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(w * static_cast<long double>(i)));
    return x;
}

}  // namespace binauraltest

namespace binauraltest {

// x[n] + x[n - 1], halved: removes the half-sample-rate component, where a
// few measured cells ring after a cross-fade, while a click still shows.
inline std::vector<float> Smooth2(std::vector<float> const& x)
{
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t i = 1; i < x.size(); ++i)
        y[i] = 0.5f * (x[i] + x[i - 1]);
    return y;
}

}  // namespace binauraltest
