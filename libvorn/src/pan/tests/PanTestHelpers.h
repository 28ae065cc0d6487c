/*
 * Pans a source with a given law, reads its gains back and compares them with an expected row.
 * AtUserAngle turns angles in degrees into a position, RowFor places the source there and cuts its
 * row out of the inputs-by-outputs gain matrix, and EXPECT_ROW_NEAR checks that row gain by gain.
 * SumOfSquares gives the power of a row, and Buffers owns audio channels behind a float** view.
 */
#pragma once
// Small helpers shared by the law tests.
#include "pan/VornAmplitudePanning.h"

#include <cmath>
#include <vector>

namespace pantest {

// Row of source 0 after placing it at p.
inline std::vector<float> RowFor(Vorn::AmplitudePanning& law, Vorn::CartesianVector const& p,
                                 unsigned int source = 0)
{
    law.SetSourcePosition(source, p, false);
    std::vector<float> all(static_cast<std::size_t>(law.GetNumInputs()) * law.GetNumOutputs());
    law.GetGains(all.data());
    return std::vector<float>(all.begin() + source * law.GetNumOutputs(),
                              all.begin() + (source + 1) * law.GetNumOutputs());
}

// Position at a user azimuth (degrees, 0 ahead, positive to the right),
// elevation (degrees) and distance.
inline Vorn::CartesianVector AtUserAngle(double azimuthDeg, double elevationDeg = 0.0,
                                         double distance = 1.0)
{
    double const pi = 3.14159265358979323846;
    // User azimuth runs clockwise from +y, the trigonometric angle anticlockwise from +x: 30
    // degrees to the right becomes 60, so x = 0.5 and y = 0.866.
    double const a = (90.0 - azimuthDeg) * pi / 180.0;
    double const e = elevationDeg * pi / 180.0;
    return Vorn::CartesianVector(static_cast<float>(distance * std::cos(e) * std::cos(a)),
                                 static_cast<float>(distance * std::cos(e) * std::sin(a)),
                                 static_cast<float>(distance * std::sin(e)));
}

inline double SumOfSquares(std::vector<float> const& row)
{
    double s = 0.0;
    for (float v : row)
        s += static_cast<double>(v) * v;
    return s;
}

// Owned multichannel buffers with channel pointer arrays.
struct Buffers {
    Buffers(unsigned int channels, unsigned int frames, float value = 0.f)
        : data(channels, std::vector<float>(frames, value))
    {
        // The pointers refer to this object's own channel vectors and hold only while those are
        // not resized.
        for (auto& c : data)
            pointers.push_back(c.data());
    }
    float** get() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

}  // namespace pantest

// An expected row written with braces needs parentheses round it, or the preprocessor splits it at
// its commas.
#define EXPECT_ROW_NEAR(row, expected, tolerance)                                     \
    do {                                                                              \
        std::vector<float> const expect_row_ = expected;                              \
        ASSERT_EQ((row).size(), expect_row_.size());                                  \
        for (std::size_t k_ = 0; k_ < expect_row_.size(); ++k_)                       \
            EXPECT_NEAR((row)[k_], expect_row_[k_], tolerance) << "gain " << k_;      \
    } while (0)
