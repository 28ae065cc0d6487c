#pragma once
// Seeded point sets and a brute-force hull shared by the hull and Delaunay tests.
#include <algorithm>
#include <random>
#include <vector>

#include "geometry/VornCartesianVector.h"

namespace geomtest {

inline std::vector<Vorn::CartesianVector> RandomPoints(unsigned int n, unsigned int seed, float spread = 10.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-spread, spread);
    std::vector<Vorn::CartesianVector> p(n);
    for (auto& v : p) v = Vorn::CartesianVector(u(rng), u(rng), u(rng));
    return p;
}

inline long double Cross(Vorn::CartesianVector const& a, Vorn::CartesianVector const& b,
                         Vorn::CartesianVector const& c) {
    return (static_cast<long double>(b.x) - a.x) * (static_cast<long double>(c.y) - a.y) -
           (static_cast<long double>(b.y) - a.y) * (static_cast<long double>(c.x) - a.x);
}

// Indices of the points that end a hull edge: i -> j with every other point
// strictly on its left. Meant for points in general position.
inline std::vector<unsigned int> BruteForceHullIndices(std::vector<Vorn::CartesianVector> const& p) {
    std::vector<unsigned int> result;
    for (unsigned int i = 0; i < p.size(); ++i) {
        bool onHull = false;
        for (unsigned int j = 0; j < p.size() && !onHull; ++j) {
            if (j == i) continue;
            bool allLeft = true;
            for (unsigned int k = 0; k < p.size() && allLeft; ++k) {
                if (k != i && k != j && !(Cross(p[i], p[j], p[k]) > 0)) allLeft = false;
            }
            onHull = allLeft;
        }
        if (onHull) result.push_back(i);
    }
    return result;
}

// Shoelace area of the polygon in long double (positive counter-clockwise).
inline long double PolygonArea(std::vector<Vorn::CartesianVector> const& v) {
    long double s = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto const& a = v[i];
        auto const& b = v[(i + 1) % v.size()];
        s += static_cast<long double>(a.x) * b.y - static_cast<long double>(b.x) * a.y;
    }
    return s / 2;
}

}  // namespace geomtest
