// Dense vector and matrix helpers.
#include "colorkit/matrix/matrix.h"

#include <cstddef>

namespace bridge::colorkit::matrix {

namespace {

base::Error dimensionMismatch() { return base::Error(ErrDimensionMismatch); }

// An empty matrix counts as having no columns, because front() on an empty list is undefined.
std::size_t columnsOf(const Matrix& m) { return m.empty() ? 0 : m.front().size(); }

// Longer rows pass, and their extra entries are ignored; only a short row would be read past its
// end.
bool rowsAtLeast(const Matrix& m, std::size_t columns) {
  for (const Vector& row : m) {
    if (row.size() < columns) return false;
  }
  return true;
}

}  // namespace

base::Result<Matrix> Multiply(const Matrix& a, const Matrix& b) {
  const std::size_t inner = columnsOf(a);
  const std::size_t columns = columnsOf(b);
  // All checks come before the loops, whose indexing is unchecked. Surplus rows of b are ignored:
  // a 2×3 matrix times one of 4×2 uses the first three rows and gives 2×2. An empty a gives an
  // empty result.
  if (!rowsAtLeast(a, inner) || b.size() < inner || !rowsAtLeast(b, columns)) {
    return dimensionMismatch();
  }
  Matrix out(a.size(), Vector(columns, 0.0));
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      double sum = 0;
      for (std::size_t k = 0; k < inner; ++k) sum += a[i][k] * b[k][j];
      out[i][j] = sum;
    }
  }
  return out;
}

base::Result<Vector> MultiplyVector(const Matrix& m, std::span<const double> v) {
  const std::size_t columns = columnsOf(m);
  // A longer v is accepted and its tail ignored; an empty m gives an empty vector.
  if (v.size() < columns || !rowsAtLeast(m, columns)) return dimensionMismatch();
  Vector out(m.size(), 0.0);
  for (std::size_t i = 0; i < m.size(); ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < columns; ++j) sum += m[i][j] * v[j];
    out[i] = sum;
  }
  return out;
}

base::Result<Vector> VectorMultiplication(std::span<const double> a, std::span<const double> b) {
  // Only a shorter b fails; extra values in b are dropped, so the operands are not interchangeable
  // when lengths differ.
  if (b.size() < a.size()) return dimensionMismatch();
  Vector out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] * b[i];
  return out;
}

double Dot(std::span<const double> a, std::span<const double> b) {
  // Lengths must match exactly here, unlike in the products above.
  if (a.size() != b.size()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

double Sum(std::span<const double> a) {
  double sum = 0;
  // Floating-point addition depends on order, so reordering the terms can change the last bits.
  for (double v : a) sum += v;
  return sum;
}

}  // namespace bridge::colorkit::matrix
