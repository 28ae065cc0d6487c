#pragma once
// Built-in loudspeaker layouts and the default layout for a channel count.
// The tables are filled during static initialisation and never change.
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace Vorn {
namespace Speakers {

// Unit circle in the horizontal plane, listed as the channels are ordered.
extern CartesianVector const mono[1];        // front
extern CartesianVector const stereo[2];      // L, R
extern CartesianVector const lrs[3];         // L, R, S
extern CartesianVector const lcrs[4];        // L, C, R, S (by name only)
extern CartesianVector const quadri[4];      // -45, 45, 135, -135 degrees
extern CartesianVector const fiveDotOne[5];  // L, C, R, Rs, Ls
extern CartesianVector const hexa[6];
extern CartesianVector const sevenDotOne[7];
extern CartesianVector const octo[8];
// Corners of the cube [-1, 1]^3: upper square FL, FR, BR, BL, then the lower one.
extern CartesianVector const cube[8];

// The table for 1 to 8 channels (lrs for 3), or null for 0 and above 8.
CartesianVector const* getDefaultForChannels(unsigned int n);

// Resizes v to n and fills it with the table for n channels, or with a regular
// ring when no table fits (0 or more than 8).
void GetDefaultForChannels(std::vector<CartesianVector>& v, unsigned int n);

// Regular ring on the unit circle: loudspeaker 0 in front, then i * 360 / n
// degrees clockwise. The array form writes 3 * n floats (x, y, z per loudspeaker).
void GetRegularlySpaced(float* out, unsigned int n);
void GetRegularlySpaced(std::vector<CartesianVector>& v, unsigned int n);

}  // namespace Speakers
}  // namespace Vorn
