#pragma once
// Small helpers shared by the filter tests: signals, block-wise processing and
// magnitude responses evaluated in long double.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace filtertest {

constexpr long double Pi = 3.141592653589793238462643383279502884L;

inline std::vector<float> Impulse(std::size_t n, std::size_t at = 0)
{
    std::vector<float> v(n, 0.0f);
    if (at < n)
        v[at] = 1.0f;
    return v;
}

// Deterministic white noise in [-1, 1).
inline std::vector<float> Noise(std::size_t n, std::uint32_t seed = 12345u)
{
    std::vector<float> v(n);
    std::uint32_t s = seed;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

inline std::vector<float> Sine(std::size_t n, double frequency, double samplerate, double amplitude = 1.0)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2.0 * static_cast<double>(Pi) * frequency * i / samplerate));
    return v;
}

// Runs process(out, in, count) over the signal in blocks of `block`.
inline std::vector<float> InBlocks(std::vector<float> const& in, std::size_t block,
                                   std::function<void(float*, float*, unsigned long)> const& process)
{
    std::vector<float> out(in.size(), 0.0f);
    std::vector<float> scratchIn(block), scratchOut(block);
    for (std::size_t start = 0; start < in.size(); start += block) {
        std::size_t const count = std::min(block, in.size() - start);
        std::copy(in.begin() + start, in.begin() + start + count, scratchIn.begin());
        process(scratchOut.data(), scratchIn.data(), count);
        std::copy(scratchOut.begin(), scratchOut.begin() + count, out.begin() + start);
    }
    return out;
}

// A burst of noise, then silence to `seconds` at 44.1 kHz, through process
// in blocks of 64: the peak of the last block.
inline float PeakAfterBurst(std::function<void(float*, float*, unsigned long)> const& process, double seconds = 5.0)
{
    std::vector<float> in = Noise(256, 7u);
    in.resize(static_cast<std::size_t>(seconds * 44100.0), 0.0f);
    std::vector<float> const out = InBlocks(in, 64, process);
    float peak = 0.0f;
    for (std::size_t i = out.size() - 64; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    return peak;
}

// |sum h[n] e^{-jwn}| in dB, from a (long enough) impulse response.
inline double ResponseDb(std::vector<float> const& h, double frequency, double samplerate)
{
    long double const w = 2.0L * Pi * frequency / samplerate;
    std::complex<long double> sum = 0.0L;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += static_cast<long double>(h[n]) * std::polar(1.0L, -w * static_cast<long double>(n));
    return static_cast<double>(20.0L * std::log10(std::abs(sum)));
}

// |B(e^jw) / A(e^jw)| in dB for a biquad (b0, b1, b2, a0, a1, a2).
inline double BiquadDb(long double const* b, long double const* a, double frequency, double samplerate)
{
    long double const w = 2.0L * Pi * frequency / samplerate;
    std::complex<long double> const z1 = std::polar(1.0L, -w), z2 = std::polar(1.0L, -2.0L * w);
    std::complex<long double> const num = b[0] + b[1] * z1 + b[2] * z2;
    std::complex<long double> const den = a[0] + a[1] * z1 + a[2] * z2;
    return static_cast<double>(20.0L * std::log10(std::abs(num / den)));
}

inline float MaxAbsDiff(std::vector<float> const& a, std::vector<float> const& b, std::size_t from = 0)
{
    float m = 0.0f;
    for (std::size_t i = from; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

inline float MaxFirstDifference(std::vector<float> const& v, std::size_t from = 1)
{
    float m = 0.0f;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < v.size(); ++i)
        m = std::max(m, std::fabs(v[i] - v[i - 1]));
    return m;
}

}  // namespace filtertest
