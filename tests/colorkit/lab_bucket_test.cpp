// The Lab bucket grid: its size, order, corners, names and text form.
#include "colorkit/lab_bucket.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace bridge::colorkit {
namespace {

void expectLab(const LabColor& got, double l, double a, double b) {
  EXPECT_EQ(got.L, l);
  EXPECT_EQ(got.A, a);
  EXPECT_EQ(got.B, b);
  EXPECT_TRUE(got.Illuminant.empty());
  EXPECT_TRUE(got.Observer.empty());
}

TEST(LabBucketTest, StartUpGridHas32448BucketsInGenerationOrder) {
  const LabBuckets& grid = GBuckets();
  EXPECT_EQ(grid.Size, 10.0);
  ASSERT_EQ(grid.Buckets.size(), 32448u);

  const LabBucket& first = grid.Buckets[0];
  EXPECT_EQ(first.Name, "bucket1");
  expectLab(first.Min, 0, -250, -250);
  expectLab(first.Max, 10, -240, -240);
  expectLab(first.Center, 5, -245, -245);
  EXPECT_EQ(first.Size, 10);
  EXPECT_EQ(first.N, 2);
  expectLab(grid.Buckets[1].Min, 0, -250, -240);   // b is the inner loop
  expectLab(grid.Buckets[52].Min, 0, -240, -250);  // then a
  expectLab(grid.Buckets[52 * 52].Min, 10, -250, -250);

  const LabBucket& last = grid.Buckets.back();
  EXPECT_EQ(last.Name, "bucket32448");
  EXPECT_EQ(last.N, 32449);
  expectLab(last.Min, 110, 260, 260);
  EXPECT_EQ(&GBuckets(), &grid);  // built once
}

TEST(LabBucketTest, TextForm) {
  EXPECT_EQ(GBuckets().Buckets[0].String(), "bucket1, center: {5 -245 -245 <nil> <nil>}, size: 10");
  EXPECT_EQ(GBuckets().Buckets.back().String(),
            "bucket32448, center: {115 265 265 <nil> <nil>}, size: 10");
}

TEST(LabBucketTest, GeneratingAgainLeavesTheListAlone) {
  LabBuckets grid;
  grid.Size = 50;
  generateAllBuckets(grid);  // L 0..150, a and b −250..300
  ASSERT_EQ(grid.Buckets.size(), 4u * 12 * 12);
  grid.Size = 10;
  generateAllBuckets(grid);
  EXPECT_EQ(grid.Buckets.size(), 4u * 12 * 12);
  EXPECT_EQ(grid.Buckets[0].Size, 50);
}

TEST(LabBucketTest, EdgeLengthsThatWouldNeverFinishGenerateNothing) {
  for (double size : {0.0, -10.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-20, 0.5}) {
    LabBuckets grid;
    grid.Size = size;
    generateAllBuckets(grid);
    EXPECT_TRUE(grid.Buckets.empty()) << size;
  }
}

}  // namespace
}  // namespace bridge::colorkit
