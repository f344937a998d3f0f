// Matrix and vector helpers: products, mismatched shapes and the Dot/Sum conventions.
#include "colorkit/matrix/matrix.h"

#include <gtest/gtest.h>

namespace bridge::colorkit::matrix {
namespace {

TEST(MatrixTest, MultiplyTakesShapeFromFirstRows) {
  const Matrix a = {{1, 2, 3}, {4, 5, 6}};
  const Matrix b = {{7, 8}, {9, 10}, {11, 12}};
  auto c = Multiply(a, b);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, (Matrix{{58, 64}, {139, 154}}));
}

TEST(MatrixTest, MultiplyVectorByIdentity) {
  const Matrix identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Vector v = {1, 2, 3};
  auto out = MultiplyVector(identity, v);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, v);
}

TEST(MatrixTest, ShapesThatDoNotFitAreErrorsNotReadsPastTheEnd) {
  const Vector two = {1, 2};
  EXPECT_FALSE(Multiply({{1, 2, 3}}, {{1}, {2}}).ok());            // B has too few rows
  EXPECT_FALSE(Multiply({{1, 2}}, {{1, 2}, {3}}).ok());            // a short row in B
  EXPECT_FALSE(Multiply({{1, 2}, {1}}, {{1}, {2}}).ok());          // a short row in A
  EXPECT_FALSE(MultiplyVector({{1, 2, 3}}, two).ok());             // vector too short
  EXPECT_FALSE(MultiplyVector({{1, 2}, {3}}, two).ok());           // a short row
  EXPECT_FALSE(VectorMultiplication(Vector{1, 2, 3}, two).ok());   // b shorter than a
  EXPECT_TRUE(Multiply({}, {}).ok());
}

TEST(MatrixTest, VectorMultiplicationIsAsLongAsItsFirstOperand) {
  auto out = VectorMultiplication(Vector{2, 3}, Vector{4, 5, 6});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, (Vector{8, 15}));
}

TEST(MatrixTest, DotAndSumConventions) {
  EXPECT_EQ(Dot(Vector{1, 2}, Vector{3}), 0);  // mismatched lengths give 0, not an error
  EXPECT_EQ(Dot(Vector{}, Vector{}), 0);
  EXPECT_EQ(Dot(Vector{1, 2}, Vector{3, 4}), 11);
  EXPECT_EQ(Sum(Vector{}), 0);
  EXPECT_EQ(Sum(Vector{1, 2, 3.5}), 6.5);
}

}  // namespace
}  // namespace bridge::colorkit::matrix
