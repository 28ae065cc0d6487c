#pragma once
// Reference convolution and a seeded signal source for the convolver tests.
#include <cstdint>
#include <vector>

namespace rtconvtest {

// Uniform values in [-1, 1) from a fixed linear congruential sequence.
inline std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> v(n);
    uint32_t s = seed * 2654435761u + 1u;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) / static_cast<float>(1u << 23) - 1.f;
    }
    return v;
}

// y[n] = sum_k h[k] x[n - k - delay], in long double.
inline std::vector<double> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h, size_t delay)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = delay; n < x.size(); ++n) {
        long double acc = 0;
        const size_t m = n - delay;
        const size_t kmax = h.size() - 1 < m ? h.size() - 1 : m;
        for (size_t k = 0; k <= kmax; ++k) acc += static_cast<long double>(h[k]) * x[m - k];
        y[n] = static_cast<double>(acc);
    }
    return y;
}

}  // namespace rtconvtest
