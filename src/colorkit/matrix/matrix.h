// Dense vector and matrix helpers shared by the network predictor and the colour conversions.
#pragma once

#include <span>
#include <vector>

#include "base/error.h"

namespace bridge::colorkit::matrix {

using Vector = std::vector<double>;
// A list of rows. The helpers take the number of columns from the first row; every row must be at
// least that long (rows of unequal length are rejected, never read past).
using Matrix = std::vector<Vector>;

// The error text of a product whose operands do not fit together.
inline constexpr const char* ErrDimensionMismatch = "matrix dimensions do not match";

// A·B: as many rows as A, as many columns as B's first row; entry (i, j) sums A[i][k]·B[k][j]
// over k in order. Fails when B has fewer rows than A's first row is long, or a row is short.
base::Result<Matrix> Multiply(const Matrix& a, const Matrix& b);

// M·v: one value per row of M, summing M[i][j]·v[j] over j in order. Fails when v or a row of M
// is shorter than M's first row.
base::Result<Vector> MultiplyVector(const Matrix& m, std::span<const double> v);

// The element-wise products a[i]·b[i] (in that operand order), as long as a. Fails when b is
// shorter than a.
base::Result<Vector> VectorMultiplication(std::span<const double> a, std::span<const double> b);

// The sum of a[i]·b[i] in index order; 0 when the lengths differ (a network node whose weight list
// does not fit its input contributes only its bias, and that is deliberate).
double Dot(std::span<const double> a, std::span<const double> b);

// The values added in index order; 0 for an empty vector.
double Sum(std::span<const double> a);

}  // namespace bridge::colorkit::matrix
