// Feeds arbitrary point sets to the hull and the triangulation: they must end,
// stay in bounds and keep their basic invariants for any input, non-numbers,
// repeated and collinear points included.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/VornConvexHull.h"
#include "geometry/VornDelaunay.h"

namespace {

// First byte chooses the reading: raw floats, or small integers that make
// repeated, collinear and cocircular points common.
std::vector<Vorn::CartesianVector> ReadPoints(std::uint8_t const* data, std::size_t size) {
    std::vector<Vorn::CartesianVector> points;
    if (size == 0) return points;
    bool const raw = data[0] & 1;
    ++data;
    --size;
    if (raw) {
        for (std::size_t i = 0; i + 8 <= size && points.size() < 512; i += 8) {
            float xy[2];
            std::memcpy(xy, data + i, sizeof xy);
            points.emplace_back(xy[0], xy[1], 0.0f);
        }
    } else {
        for (std::size_t i = 0; i + 2 <= size && points.size() < 512; i += 2) {
            points.emplace_back(static_cast<float>(data[i] % 16) - 8.0f, static_cast<float>(data[i + 1] % 16) - 8.0f,
                                0.0f);
        }
    }
    return points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::vector<Vorn::CartesianVector> const points = ReadPoints(data, size);
    unsigned int const n = static_cast<unsigned int>(points.size());

    Vorn::ConvexHull2D const hull(points);
    std::vector<Vorn::CartesianVector> vertices;
    hull.GetHullVertex(vertices);
    if (vertices.size() > points.size()) std::abort();
    for (unsigned int i = 0; i <= n; ++i) (void)hull.IsHullVertex(i);

    Vorn::DelaunayTriangulation2D const triangulation(points);
    unsigned int const count = triangulation.GetNumTriangles();
    if (n >= 3 && count > 2 * n - 5 && count != 0) std::abort();
    for (unsigned int i = 0; i <= n; ++i) {
        for (unsigned int t : triangulation.GetDelaunayPoint(i).triangleIndices) {
            if (t >= count) std::abort();
        }
    }
    for (unsigned int k = 0; k <= count; ++k) (void)triangulation.GetTriangle(k);
    return 0;
}
