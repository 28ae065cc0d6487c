/*
 * Lets matrix tests state inputs and expected results as nested lists of rows.
 */
#pragma once
// Matrices written and checked row by row, for the matrix tests.
#include <gtest/gtest.h>

#include <vector>

#include "math/TarnoDspMatrix.h"

namespace tarnodsptest {

// The first row sets the column count, so no later row may be longer; shorter ones are padded with
// zeros.
inline tarnodsp::MatrixDouble fromRows(std::vector<std::vector<double>> const& rows)
{
    tarnodsp::MatrixDouble m(static_cast<unsigned int>(rows.size()),
                             rows.empty() ? 0u : static_cast<unsigned int>(rows[0].size()), 0.0);
    for (unsigned int r = 0; r < rows.size(); ++r)
        for (unsigned int c = 0; c < rows[r].size(); ++c)
            m[r][c] = rows[r][c];
    return m;
}

// Must return void because the ASSERT macros return early. A tolerance of 0 demands equality.
template <typename M>
void expectNear(M const& m, std::vector<std::vector<double>> const& rows, double tolerance)
{
    ASSERT_EQ(m.GetNumRows(), rows.size());
    for (unsigned int r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(m.GetNumColumns(), rows[r].size());
        for (unsigned int c = 0; c < rows[r].size(); ++c)
            EXPECT_NEAR(m[r][c], rows[r][c], tolerance) << r << "," << c;
    }
}

}  // namespace tarnodsptest
