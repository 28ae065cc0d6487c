#pragma once
// Product quadrature on the unit sphere, exact for spherical polynomials of
// degree below 2 * nodes in cos(colatitude) and below the azimuth count.
#include <cmath>
#include <vector>

namespace spheretest {

struct Node {
    double colatitude, azimuth, weight;
};

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method in long double.
inline void GaussLegendre(unsigned int n, std::vector<long double>& x, std::vector<long double>& w) {
    long double const pi = 3.14159265358979323846264338327950288L;
    x.resize(n);
    w.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
        long double z = std::cos(pi * (i + 0.75L) / (n + 0.5L));
        long double dp = 0;
        for (int it = 0; it < 100; ++it) {
            long double p0 = 1, p1 = z;
            for (unsigned int k = 2; k <= n; ++k) {
                long double const p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (z * p1 - p0) / (z * z - 1);
            long double const step = p1 / dp;
            z -= step;
            if (std::fabs(step) < 1e-19L) break;
        }
        x[i] = z;
        w[i] = 2 / ((1 - z * z) * dp * dp);
    }
}

inline std::vector<Node> Quadrature(unsigned int colatitudes, unsigned int azimuths) {
    std::vector<long double> x, w;
    GaussLegendre(colatitudes, x, w);
    std::vector<Node> nodes;
    double const pi = 3.14159265358979323846;
    for (unsigned int i = 0; i < colatitudes; ++i) {
        for (unsigned int j = 0; j < azimuths; ++j) {
            nodes.push_back({static_cast<double>(std::acos(x[i])), 2 * pi * j / azimuths,
                             static_cast<double>(w[i]) * 2 * pi / azimuths});
        }
    }
    return nodes;
}

}  // namespace spheretest
