#include "room/VornReverbMixingMatrix.h"

#include "room/VornCluster.h"

#include <cmath>
#include <vector>

namespace Vorn {

tarnodsp::Matrix<float> ComputeReverbMixingMatrix(unsigned int numInputs, unsigned int numOutputs)
{
    tarnodsp::Matrix<float> G(numInputs, numOutputs, 0.f);
    if (numInputs == 0 || numOutputs == 0)
        return G;

    // B: -0.5 everywhere but the anti-diagonal (+0.5); 4 x 4 orthogonal.
    auto B = [](unsigned int r, unsigned int c) { return r + c == 3 ? 0.5 : -0.5; };
    std::vector<unsigned int> const p = GetPermutationForChannels(numOutputs);

    // G = A B C with A[i][i mod 4] = 1 and C[p[j] mod 4][j] = 1, so
    // G[i][j] = B[i mod 4][p[j] mod 4].
    for (unsigned int i = 0; i < numInputs; ++i)
        for (unsigned int j = 0; j < numOutputs; ++j)
            G[i][j] = static_cast<float>(B(i % 4, p[j] % 4));

    // S = sum of the entries of G G^T = sum over columns of the squared column sums.
    double S = 0.0;
    for (unsigned int j = 0; j < numOutputs; ++j) {
        double column = 0.0;
        for (unsigned int i = 0; i < numInputs; ++i)
            column += G[i][j];
        S += column * column;
    }
    if (!(S > 0.0))
        return tarnodsp::Matrix<float>(numInputs, numOutputs, 0.f);
    float const scale = static_cast<float>(0.5 * numInputs / std::sqrt(S));
    for (unsigned int i = 0; i < numInputs; ++i)
        for (unsigned int j = 0; j < numOutputs; ++j)
            G[i][j] *= scale;
    return G;
}

}  // namespace Vorn
