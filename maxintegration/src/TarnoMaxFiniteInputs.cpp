/*
 * Replaces NaN and infinite samples by 0 before signal code sees them. Prepare allocates all the
 * memory, so it must run before Take, which allocates nothing.
 */
#include "maxintegration/TarnoMaxFiniteInputs.h"

#include <cmath>
#include <cstddef>

namespace tarnomax {

void FiniteInputs::Prepare(long numInputs, long n)
{
    channels = numInputs > 0 ? numInputs : 0;
    frames = n > 0 ? n : 0;
    copies.assign(static_cast<size_t>(channels) * static_cast<size_t>(frames), 0.f);
    table.assign(static_cast<size_t>(channels), nullptr);
}

t_sample** FiniteInputs::Take(t_sample** inputs, long numInputs, long n) noexcept
{
    // Blocks larger than prepared pass through unchanged, as copies and table could not hold them.
    if (n <= 0 || n > frames || numInputs > channels) return inputs;
    bool copied = false;
    for (long i = 0; i < numInputs; ++i) {
        t_sample* in = inputs[i];
        table[static_cast<size_t>(i)] = in;
        if (!in) continue;
        long k = 0;
        while (k < n && std::isfinite(in[k])) ++k;
        if (k == n) continue;
        t_sample* c = copies.data() + static_cast<size_t>(i) * static_cast<size_t>(frames);
        for (long j = 0; j < n; ++j) c[j] = std::isfinite(in[j]) ? in[j] : 0.f;
        table[static_cast<size_t>(i)] = c;
        copied = true;
    }
    // The caller's own table comes back when no channel needed a copy.
    return copied ? table.data() : inputs;
}

}  // namespace tarnomax
