/*
 * Computes the Walsh-Hadamard transform with log2(size) stages of sums and differences. The three
 * orderings share the same butterfly loop: natural order uses it directly, the Paley and Walsh
 * orders first put the input in bit-reversed order, and Walsh also exchanges the results in odd
 * groups. The stage count, scale and bit-reversal table all depend on size, so SetSize renews them
 * together.
 */
#include "TarnoDspHadamard.h"

#include "accelerate/VectorOps.h"

#include <cmath>
#include <utility>

namespace tarnodsp {

FastHadamardTransform::FastHadamardTransform(unsigned int size_, HadamardOrdering ordering_, bool normalize_)
    : ordering(ordering_), size(size_), numStages(0), halfSize(0), scale(0.0f), bitReversal(size_),
      normalize(normalize_)
{
    updateSizes();
}

FastHadamardTransform::~FastHadamardTransform() = default;

void FastHadamardTransform::updateSizes()
{
    float const stages = std::log2(static_cast<float>(size));
    // A size of 0 has a logarithm of minus infinity, which must not be converted to an unsigned
    // value; it gives zero stages. A size of 8 gives 3.
    numStages = stages > 0.0f ? static_cast<std::uint32_t>(stages) : 0u;
    halfSize = size / 2;
    scale = 1.0f / static_cast<float>(size);
}

void FastHadamardTransform::SetSize(unsigned int size_)
{
    size = size_;
    bitReversal.SetSize(size_);
    updateSizes();
}

void FastHadamardTransform::SetOrdering(HadamardOrdering ordering_)
{
    ordering = ordering_;
}

void FastHadamardTransform::ApplyNormalizationScaling(bool normalize_)
{
    normalize = normalize_;
}

void FastHadamardTransform::butterflies(float* x, bool sequency)
{
    // Stage s works on 2^s groups of size >> s values and combines the two halves of each; for
    // size 8 the spans are 8, 4 and 2.
    for (std::uint32_t s = 0; s < numStages; ++s) {
        std::uint32_t const span = size >> s;
        std::uint32_t const half = span / 2;
        std::uint32_t const groups = 1u << s;
        for (std::uint32_t g = 0; g < groups; ++g) {
            float* a = x + g * span;
            float* b = a + half;
            // Storing the difference first in odd groups sorts the outputs by sign changes. Inputs
            // a, b, c, d end as a+b+c+d, a+b-c-d, a-b-c+d and a-b+c-d, with 0, 1, 2 and 3 changes.
            bool const exchange = sequency && (g & 1u);
            for (std::uint32_t j = 0; j < half; ++j) {
                float const u = a[j];
                float const v = b[j];
                a[j] = exchange ? u - v : u + v;
                b[j] = exchange ? u + v : u - v;
            }
        }
    }
}

void FastHadamardTransform::permute(float* x)
{
    std::vector<unsigned int> const& rev = bitReversal.GetTable();
    for (std::uint32_t i = 1; i < size && i < rev.size(); ++i) {
        unsigned int const r = rev[i];
        // Bit reversal is its own inverse, so each pair is swapped only at its larger index; a
        // second swap would undo the first. For size 8 these are 4 with 1 and 6 with 3.
        if (r < i)
            std::swap(x[i], x[r]);
    }
}

void FastHadamardTransform::scaleIfNormalized(float* x)
{
    if (!normalize)
        return;
    for (std::uint32_t i = 0; i < size; ++i)
        x[i] *= scale;
}

void FastHadamardTransform::processNaturalOrdering(float* data)
{
    butterflies(data, false);
    scaleIfNormalized(data);
}

void FastHadamardTransform::processSequencyWalshOrdering(float* data)
{
    permute(data);
    butterflies(data, true);
    scaleIfNormalized(data);
}

void FastHadamardTransform::processDyadicPaleyOrdering(float* data)
{
    permute(data);
    butterflies(data, false);
    scaleIfNormalized(data);
}

void FastHadamardTransform::Process(float* data, unsigned int)
{
    switch (ordering) {
    case DyadicPaley:
        processDyadicPaleyOrdering(data);
        break;
    case Natural:
        processNaturalOrdering(data);
        break;
    default:
        processSequencyWalshOrdering(data);
        break;
    }
}

void FastHadamardTransform::Process(float* output, float const* input, unsigned int count)
{
    if (output != input)
        for (unsigned int i = 0; i < count; ++i)
            output[i] = input[i];
    // The transform covers size values whatever count was, so output must hold that many.
    Process(output, count);
}

void FastHadamardTransform::Process(float** channels, unsigned int, unsigned int numFrames)
{
    for (std::uint32_t s = 0; s < numStages; ++s) {
        std::uint32_t const span = size >> s;
        std::uint32_t const half = span / 2;
        std::uint32_t const groups = 1u << s;
        for (std::uint32_t g = 0; g < groups; ++g) {
            for (std::uint32_t j = 0; j < half; ++j) {
                // The channel index takes the place of the sample index, so frames never mix. Two
                // channels become their sum and their difference. If a and b were the same memory,
                // the second write would overwrite the first.
                float* a = channels[g * span + j];
                float* b = channels[g * span + half + j];
                for (unsigned int k = 0; k < numFrames; ++k) {
                    float const u = a[k];
                    float const v = b[k];
                    a[k] = u + v;
                    b[k] = u - v;
                }
            }
        }
    }
}

}  // namespace tarnodsp
