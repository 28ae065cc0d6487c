#pragma once
// Loudspeaker layouts the renderer benchmarks share.
#include "geometry/VornDefaultLayouts.h"

#include <cmath>
#include <vector>

namespace vornbench {

// Three rings of eight at -35, 0 and +35 degrees, the middle one the octagon.
inline std::vector<Vorn::CartesianVector> threeRingsOfEight()
{
    std::vector<Vorn::CartesianVector> s;
    for (float el : {-35.0f, 0.0f, 35.0f})
        for (unsigned int k = 0; k < 8; ++k) {
            Vorn::CartesianVector const d = Vorn::Speakers::octo[k];
            float const c = std::cos(el * float(M_PI) / 180.0f), z = std::sin(el * float(M_PI) / 180.0f);
            s.emplace_back(d.x * c, d.y * c, z);
        }
    return s;
}

} // namespace vornbench
