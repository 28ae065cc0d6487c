/*
 * Loudspeaker positions as fixed tables and as computed rings, all built from azimuths counted
 * counter-clockwise from the x axis on the right, so that 90 degrees is the front. The tables hold
 * unit-circle points, except for the cube corners. A request by channel count looks for a table
 * first and falls back to the ring; both ring forms take their positions from the same helper. The
 * tables are filled by function calls at start-up, so a static initialiser in another source file
 * must not rely on them.
 */
#include "geometry/VornDefaultLayouts.h"

#include <algorithm>
#include <cstddef>

namespace Vorn {
namespace Speakers {

namespace {

CartesianVector OnCircle(float azimuth) {
    return ToCartesian(SphericalVector(azimuth, 1.0f, 0.0f));
}

// Works in degrees shifted by 180: a starts at 270, so loudspeaker 0 gets azimuth 90, the front,
// and a rising i lowers the azimuth, which is clockwise. With n = 4, i = 1 gives 270 - 90 = 180,
// azimuth 0, the right. n must not be 0; the callers loop up to n, so they make no call then.
CartesianVector RingPosition(unsigned int i, unsigned int n) {
    float a = 270.0f - (static_cast<float>(i) * 360.0f) / static_cast<float>(n);
    while (a < 0.0f) a += 360.0f;
    while (a >= 360.0f) a -= 360.0f;
    float const azimuth = WrapAzimuth((a - 180.0f) * 0.017453292f);
    return OnCircle(azimuth);
}

}  // namespace

CartesianVector const mono[1] = {OnCircle(1.5707963f)};
CartesianVector const stereo[2] = {OnCircle(2.094395f), OnCircle(1.0471976f)};
CartesianVector const lrs[3] = {OnCircle(2.094395f), OnCircle(1.0471976f), OnCircle(-1.5707964f)};
CartesianVector const lcrs[4] = {OnCircle(2.094395f), OnCircle(1.5707963f), OnCircle(1.0471976f),
                                 OnCircle(-1.5707964f)};
CartesianVector const quadri[4] = {OnCircle(2.3561947f), OnCircle(0.78539824f), OnCircle(-0.78539824f),
                                   OnCircle(-2.3561945f)};
CartesianVector const fiveDotOne[5] = {OnCircle(2.094395f), OnCircle(1.5707963f), OnCircle(1.0471976f),
                                       OnCircle(-0.34906578f), OnCircle(-2.7925267f)};
CartesianVector const hexa[6] = {OnCircle(2.3561947f),   OnCircle(0.78539824f), OnCircle(0.0f),
                                 OnCircle(-0.78539824f), OnCircle(-2.3561945f), OnCircle(-3.1415927f)};
CartesianVector const sevenDotOne[7] = {OnCircle(2.094395f),  OnCircle(1.5707963f),  OnCircle(1.0471976f),
                                        OnCircle(0.0f),       OnCircle(-1.0471976f), OnCircle(-2.0943952f),
                                        OnCircle(-3.1415927f)};
CartesianVector const octo[8] = {OnCircle(2.3561947f),  OnCircle(1.5707963f),   OnCircle(0.78539824f),
                                 OnCircle(0.0f),        OnCircle(-0.78539824f), OnCircle(-1.5707964f),
                                 OnCircle(-2.3561945f), OnCircle(-3.1415927f)};
CartesianVector const cube[8] = {{-1.0f, 1.0f, 1.0f},  {1.0f, 1.0f, 1.0f},   {1.0f, -1.0f, 1.0f},
                                 {-1.0f, -1.0f, 1.0f}, {-1.0f, 1.0f, -1.0f}, {1.0f, 1.0f, -1.0f},
                                 {1.0f, -1.0f, -1.0f}, {-1.0f, -1.0f, -1.0f}};

CartesianVector const* getDefaultForChannels(unsigned int n) {
    switch (n) {
        case 1: return mono;
        case 2: return stereo;
        case 3: return lrs;
        case 4: return quadri;
        case 5: return fiveDotOne;
        // Eight channels give the flat octo ring; the cube is never chosen by count.
        case 6: return hexa;
        case 7: return sevenDotOne;
        case 8: return octo;
        default: return nullptr;
    }
}

void GetDefaultForChannels(std::vector<CartesianVector>& v, unsigned int n) {
    v.resize(n);
    if (CartesianVector const* table = getDefaultForChannels(n)) {
        std::copy(table, table + n, v.begin());
    } else {
        // Also taken for n = 0, where the ring loop does not run and v stays empty.
        GetRegularlySpaced(v, n);
    }
}

void GetRegularlySpaced(float* out, unsigned int n) {
    if (out == nullptr) return;
    for (unsigned int i = 0; i < n; ++i) {
        CartesianVector const c = RingPosition(i, n);
        // The index is widened first, as 3 * i in 32 bits would wrap for i above about 1.43e9.
        out[3 * static_cast<std::size_t>(i)] = c.x;
        out[3 * static_cast<std::size_t>(i) + 1] = c.y;
        out[3 * static_cast<std::size_t>(i) + 2] = c.z;
    }
}

void GetRegularlySpaced(std::vector<CartesianVector>& v, unsigned int n) {
    v.resize(n);
    for (unsigned int i = 0; i < n; ++i) v[i] = RingPosition(i, n);
}

}  // namespace Speakers
}  // namespace Vorn
