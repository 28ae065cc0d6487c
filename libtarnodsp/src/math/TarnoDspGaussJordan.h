#pragma once
// In-place Gauss-Jordan elimination with full pivoting. a (n x n) is replaced by
// its inverse and b (n x m) by the solution X of a X = b. There is no singularity
// test: a singular a ends with infinities and NaNs (use the SVD pseudo-inverse
// when the matrix may be singular). The float forms compute in single precision.
// A non-square a, or a b without n rows, is left unchanged.
// Allocates work arrays: not for the audio thread.
#include "TarnoDspMatrix.h"

namespace tarnodsp {

void GaussJordanElimination(MatrixDouble& a, MatrixDouble& b) noexcept;
void GaussJordanElimination(MatrixFloat& a, MatrixFloat& b) noexcept;
void GaussJordanElimination(MatrixDouble& a) noexcept;
void GaussJordanElimination(MatrixFloat& a) noexcept;

}  // namespace tarnodsp
