/*
 * Turns and weights an ambisonic signal by folding both operations into one square gain matrix,
 * which a ramped mixer then applies. Each setter stores its own parameter and calls updateGains,
 * which rebuilds the matrix from the stored yaw and factors and hands it to the mixer. Nothing
 * accumulates from one change to the next, so the setters can be called in any order. Process
 * merely forwards the audio to that mixer.
 */
#include "decoders/VornHOATransform.h"

#include <cmath>
#include <mutex>

namespace Vorn {

namespace {
constexpr float kDegreesToRadians = 0.017453292f;
}

tarnodsp::Matrix<float> Compute2DYawRotationMatrix(unsigned int order, float angle)
{
    const unsigned int n = 2 * order + 1;
    tarnodsp::Matrix<float> r(n, n, 0.f);
    r[0][0] = 1.f;
    for (unsigned int m = 1; m <= order; ++m) {
        // The pair of order m turns m times as fast as the field: at 90 degrees order 1 uses cos
        // 90 = 0, order 2 uses cos 180 = -1.
        const float mt = static_cast<float>(m) * angle;
        const float c = std::cos(mt);
        const float s = std::sin(mt);
        const unsigned int a = 2 * m - 1;
        const unsigned int b = 2 * m;
        // At 90 degrees the pair of order 1 becomes [[0, 1], [-1, 0]]. Pairs don't mix with each
        // other, so everything outside these 2 x 2 blocks stays 0.
        r[a][a] = c;
        r[a][b] = s;
        r[b][a] = -s;
        r[b][b] = c;
    }
    return r;
}

tarnodsp::Matrix<float> Compute3DYawRotationMatrix(unsigned int order, float angle)
{
    const unsigned int n = (order + 1) * (order + 1);
    tarnodsp::Matrix<float> r(n, n, 0.f);
    for (unsigned int l = 0; l <= order; ++l) {
        // The block of degree l, built on its own and copied into place.
        const unsigned int size = 2 * l + 1;
        tarnodsp::Matrix<float> block(size, size, 0.f);
        block[l][l] = 1.f;
        for (unsigned int m = 1; m <= l; ++m) {
            const float mt = static_cast<float>(m) * angle;
            const float c = std::cos(mt);
            const float s = std::sin(mt);
            // The pair lies symmetrically about the centre l: for l = 2, m = 1 gives 1 and 3, m =
            // 2 gives 0 and 4.
            const unsigned int a = l - m;
            const unsigned int b = l + m;
            block[a][a] = c;
            block[a][b] = s;
            block[b][a] = -s;
            block[b][b] = c;
        }
        // The degrees below l fill 1 + 3 + ... + (2l - 1) = l^2 channels, so degree 2 starts at
        // channel 4 and ends at 8.
        const unsigned int first = l * l;
        for (unsigned int i = 0; i < size; ++i)
            for (unsigned int j = 0; j < size; ++j) r[first + i][first + j] = block[i][j];
    }
    return r;
}

std::map<std::string, HOATransform::Dimension>& HOATransform::typeMap()
{
    static std::map<std::string, Dimension> map;
    return map;
}

void HOATransform::initTypeMap()
{
    // Filling exactly once means concurrent callers wait for the complete map and afterwards only
    // look names up.
    static std::once_flag once;
    std::call_once(once, [] {
        for (char const* name : {"2d", "2D", "hoa2d", "hoa2D", "HOA2d", "HOA2D"}) typeMap()[name] = TwoD;
        for (char const* name : {"3d", "3D", "hoa3d", "hoa3D", "HOA3d", "HOA3D"}) typeMap()[name] = ThreeD;
    });
}

bool HOATransform::IsTypeName(char const* name)
{
    initTypeMap();
    // The null test has to come first, because count builds a std::string from the pointer.
    return name != nullptr && typeMap().count(name) > 0;
}

HOATransform::Dimension HOATransform::GetType(char const* name)
{
    initTypeMap();
    if (!name) return ThreeD;
    auto const found = typeMap().find(name);
    return found == typeMap().end() ? ThreeD : found->second;
}

HOATransform::HOATransform(Dimension dimension_, unsigned int order_)
    : order(order_), listenerYaw(0.f), dimension(dimension_), weightingFactors(order_ + 1, 1.f)
{
    // Order 3 gives 16 channels in 3-D and 7 in 2-D.
    numChannels = dimension == ThreeD ? (order + 1) * (order + 1) : 2 * order + 1;
    numInputs = numChannels;
    numOutputs = numChannels;
    signalMatrix = std::make_unique<SignalMatrix>(numChannels, numChannels);
    gains.Resize(numChannels, numChannels);
    // Needs signalMatrix and the size of gains in place. Yaw 0 and factors of 1 make this first
    // matrix the identity.
    updateGains();
    // The matrix ramps every gain from 0: run it through one-sample periods
    // on silence so the identity holds from the first block.
    signalMatrix->SetRampTime(0.f);
    // The first numChannels buffers are the silent inputs, the rest the discarded outputs, each as
    // long as the 4 frames processed below.
    std::vector<std::vector<float>> scratch(2 * numChannels, std::vector<float>(4, 0.f));
    std::vector<float*> ins, outs;
    for (unsigned int c = 0; c < numChannels; ++c) {
        ins.push_back(scratch[c].data());
        outs.push_back(scratch[numChannels + c].data());
    }
    signalMatrix->Process(outs.data(), ins.data(), 4);
    // Restored so that later gain changes are smoothed again.
    signalMatrix->SetRampTime(SignalMatrix::DefaultRampTime);
}

HOATransform::~HOATransform() = default;

float HOATransform::clampFactor(float factor)
{
    // Written as a negated comparison because NaN fails every ordering test: it lands here with
    // zero and the negative values.
    if (!(factor > 0.f)) return 0.f;
    return factor >= 1.f ? 1.f : factor;
}

void HOATransform::applyYawRotationMatrix(float angle)
{
    // Replaces the whole matrix, weights included, which is why the weights have to be applied
    // again after every rotation.
    gains = dimension == ThreeD ? Compute3DYawRotationMatrix(order, angle) : Compute2DYawRotationMatrix(order, angle);
}

void HOATransform::applyWeightingFactors()
{
    if (dimension == ThreeD) {
        applyWeightingFactors3D();
    } else {
        applyWeightingFactors2D();
    }
}

void HOATransform::applyWeightingFactors2D()
{
    // Order 0 has a single row, so it is handled apart from the pairs. Both rows of a pair get the
    // same factor, which leaves the rotation angle intact.
    for (unsigned int j = 0; j < numChannels; ++j) gains[0][j] *= weightingFactors[0];
    for (unsigned int m = 1; m <= order; ++m)
        for (unsigned int row : {2 * m - 1, 2 * m})
            for (unsigned int j = 0; j < numChannels; ++j) gains[row][j] *= weightingFactors[m];
}

void HOATransform::applyWeightingFactors3D()
{
    // Rows l^2 to (l + 1)^2 - 1 share the factor of degree l: factor 2 scales rows 4 to 8.
    for (unsigned int l = 0; l <= order; ++l)
        for (unsigned int row = l * l; row < (l + 1) * (l + 1); ++row)
            for (unsigned int j = 0; j < numChannels; ++j) gains[row][j] *= weightingFactors[l];
}

void HOATransform::updateGains()
{
    applyYawRotationMatrix(listenerYaw);
    applyWeightingFactors();
    signalMatrix->SetGains(gains);
}

void HOATransform::SetListenerYaw(float degrees)
{
    // Stored in the form the matrix builders take: 90 degrees becomes about -1.571.
    listenerYaw = -(degrees * kDegreesToRadians);
    updateGains();
}

void HOATransform::SetWeightingFactors(float const* factors)
{
    if (!factors) return;
    // Reads order + 1 values, so the caller's array must hold at least that many.
    for (unsigned int k = 0; k <= order; ++k) weightingFactors[k] = clampFactor(factors[k]);
    updateGains();
}

void HOATransform::SetWeightingFactors(std::vector<float> const& factors)
{
    // A longer vector is accepted and its surplus values are ignored.
    if (factors.size() < weightingFactors.size()) return;
    SetWeightingFactors(factors.data());
}

void HOATransform::SetWeightingFactor(unsigned int k, float factor)
{
    if (k > order) return;
    weightingFactors[k] = clampFactor(factor);
    updateGains();
}

void HOATransform::Process(float** outputs, float** inputs, unsigned long numFrames, short const* activeInputs)
{
    signalMatrix->Process(outputs, inputs, numFrames, activeInputs);
}

void HOATransform::SetSamplerate(float rate)
{
    samplerate = rate;
    signalMatrix->SetSamplerate(rate);
}

void HOATransform::SetMaxBlockSize(unsigned int n)
{
    buffersize = n;
    signalMatrix->SetMaxBlockSize(n);
}

}  // namespace Vorn
