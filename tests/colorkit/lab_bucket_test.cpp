// The Lab bucket grid: its size, order, corners, names and text form, pinned to the numbers the
// eagerly built list of records gave before buckets were computed from their index.
#include "colorkit/lab_bucket.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "colorkit/plain_text.h"

namespace bridge::colorkit {
namespace {

// Corners are compared with EXPECT_EQ, so a difference in the last bit fails. The callers pass
// multiples of 5, which a double holds exactly. Grid corners carry no illuminant or observer name,
// and the text form shows those empty fields as <nil>.
void expectLab(const LabColor& got, double l, double a, double b) {
  EXPECT_EQ(got.L, l);
  EXPECT_EQ(got.A, a);
  EXPECT_EQ(got.B, b);
  EXPECT_TRUE(got.Illuminant.empty());
  EXPECT_TRUE(got.Observer.empty());
}

// An edge of 10 gives 12 steps in L (0..110) and 52 each in a and b (-250..260), so 12 · 52 · 52 =
// 32448. The axes run one step beyond 100 and 250, which is why the last bucket starts at 110,
// 260, 260.
TEST(LabBucketTest, StartUpGridHas32448BucketsInGenerationOrder) {
  const LabBuckets grid = StartUpBuckets();
  EXPECT_EQ(grid.Size, 10.0);
  // This is an ASSERT because the fixed positions read below, up to 52 · 52, would lie outside a
  // shorter list.
  ASSERT_EQ(grid.Buckets.size(), 32448u);

  const LabBucket first = grid.Buckets.front();
  EXPECT_EQ(first.Name, "bucket1");
  expectLab(first.Min, 0, -250, -250);
  expectLab(first.Max, 10, -240, -240);
  expectLab(first.Center, 5, -245, -245);
  EXPECT_EQ(first.Size, 10);
  // N runs one ahead of the number in the name: index 0 is bucket1 with N 2, and index 32447 is
  // bucket32448 with N 32449.
  EXPECT_EQ(first.N, 2);
  expectLab(grid.Buckets[1].Min, 0, -250, -240);   // b is the inner loop
  expectLab(grid.Buckets[52].Min, 0, -240, -250);  // then a
  // One L layer holds 52 · 52 = 2704 buckets, so index 2704 is the first with L = 10, and a and b
  // are back at -250.
  expectLab(grid.Buckets[52 * 52].Min, 10, -250, -250);

  const LabBucket last = grid.Buckets.back();
  EXPECT_EQ(last.Name, "bucket32448");
  EXPECT_EQ(last.N, 32449);
  expectLab(last.Min, 110, 260, 260);
}

// Recorded from the list the grid used to build eagerly. Shortest round-trip text pins every bit,
// and 7.7 is an edge whose repeated additions drift from L + k·s in the last digits.
TEST(LabBucketTest, SampledBucketsMatchTheEagerlyBuiltList) {
  // An index splits into L, a and b steps. At size 10, 16231 = 6 · 2704 + 0 · 52 + 7 gives L 60, a
  // -250, b -180. At size 7.7 a layer has 66 · 66 = 4356 buckets, so 20328 = 4 · 4356 + 44 · 66 +
  // 0 gives L 30.8, a about 88.8, b -250.
  const struct {
    double size;
    std::size_t index;
    const char* name;
    int n;
    const char* min;
    const char* max;
    const char* text;
  } cases[] = {
      {10, 0, "bucket1", 2, "{0 -250 -250 <nil> <nil>}", "{10 -240 -240 <nil> <nil>}", "bucket1, center: {5 -245 -245 <nil> <nil>}, size: 10"},
      {10, 51, "bucket52", 53, "{0 -250 260 <nil> <nil>}", "{10 -240 270 <nil> <nil>}", "bucket52, center: {5 -245 265 <nil> <nil>}, size: 10"},
      {10, 52, "bucket53", 54, "{0 -240 -250 <nil> <nil>}", "{10 -230 -240 <nil> <nil>}", "bucket53, center: {5 -235 -245 <nil> <nil>}, size: 10"},
      {10, 10816, "bucket10817", 10818, "{40 -250 -250 <nil> <nil>}", "{50 -240 -240 <nil> <nil>}", "bucket10817, center: {45 -245 -245 <nil> <nil>}, size: 10"},
      {10, 16231, "bucket16232", 16233, "{60 -250 -180 <nil> <nil>}", "{70 -240 -170 <nil> <nil>}", "bucket16232, center: {65 -245 -175 <nil> <nil>}, size: 10"},
      {10, 32446, "bucket32447", 32448, "{110 260 250 <nil> <nil>}", "{120 270 260 <nil> <nil>}", "bucket32447, center: {115 265 255 <nil> <nil>}, size: 10"},
      {10, 32447, "bucket32448", 32449, "{110 260 260 <nil> <nil>}", "{120 270 270 <nil> <nil>}", "bucket32448, center: {115 265 265 <nil> <nil>}, size: 10"},
      {7.7, 1, "bucket2", 3, "{0 -250 -242.3 <nil> <nil>}", "{7.7 -242.3 -234.60000000000002 <nil> <nil>}", "bucket2, center: {3.85 -246.15 -238.45000000000002 <nil> <nil>}, size: 7.7"},
      {7.7, 51, "bucket52", 53, "{0 -250 142.69999999999987 <nil> <nil>}", "{7.7 -242.3 150.39999999999986 <nil> <nil>}", "bucket52, center: {3.85 -246.15 146.54999999999987 <nil> <nil>}, size: 7.7"},
      {7.7, 20328, "bucket20329", 20330, "{30.8 88.79999999999988 -250 <nil> <nil>}", "{38.5 96.49999999999989 -242.3 <nil> <nil>}", "bucket20329, center: {34.65 92.64999999999989 -246.15 <nil> <nil>}, size: 7.7"},
      {7.7, 30499, "bucket30500", 30501, "{53.900000000000006 -250 -196.10000000000008 <nil> <nil>}", "{61.60000000000001 -242.3 -188.4000000000001 <nil> <nil>}", "bucket30500, center: {57.75000000000001 -246.15 -192.25000000000009 <nil> <nil>}, size: 7.7"},
      {7.7, 60983, "bucket60984", 60985, "{100.10000000000002 250.49999999999972 250.49999999999972 <nil> <nil>}", "{107.80000000000003 258.1999999999997 258.1999999999997 <nil> <nil>}", "bucket60984, center: {103.95000000000002 254.3499999999997 254.3499999999997 <nil> <nil>}, size: 7.7"},
      {50, 295, "bucket296", 297, "{100 -250 100 <nil> <nil>}", "{150 -200 150 <nil> <nil>}", "bucket296, center: {125 -225 125 <nil> <nil>}, size: 50"},
      {50, 575, "bucket576", 577, "{150 300 300 <nil> <nil>}", "{200 350 350 <nil> <nil>}", "bucket576, center: {175 325 325 <nil> <nil>}, size: 50"},
  };
  for (const auto& c : cases) {
    // A new grid per case is required: generation leaves a filled list alone, so a shared grid
    // would keep the first case's buckets.
    LabBuckets grid;
    grid.Size = c.size;
    generateAllBuckets(grid);
    ASSERT_LT(c.index, grid.Buckets.size()) << c.size;
    const LabBucket bucket = grid.Buckets[c.index];
    EXPECT_EQ(bucket.Name, c.name);
    EXPECT_EQ(bucket.N, c.n) << c.name;
    EXPECT_EQ(bucket.Size, c.size) << c.name;
    EXPECT_EQ(plainText(bucket.Min), c.min) << c.size << " " << c.name;
    EXPECT_EQ(plainText(bucket.Max), c.max) << c.size << " " << c.name;
    EXPECT_EQ(bucket.String(), c.text);
  }
}

// Every bucket, not just a sample: an FNV-1a digest of each bucket's text, corners and number,
// recorded from the eagerly built list.
TEST(LabBucketTest, WholeGridsMatchTheEagerlyBuiltList) {
  const struct {
    double size;
    std::size_t count;
    std::uint64_t digest;
  } cases[] = {
      {10, 32448, 0x3347b0172d6effe0ull},
      {7.7, 60984, 0x98559bac441a20e0ull},
  };
  for (const auto& c : cases) {
    LabBuckets grid;
    grid.Size = c.size;
    generateAllBuckets(grid);
    ASSERT_EQ(grid.Buckets.size(), c.count) << c.size;
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < grid.Buckets.size(); ++i) {
      const LabBucket b = grid.Buckets[i];
      // The four texts are joined without separators, so the recorded digests depend on this order
      // and on the number format as well as on the bucket order.
      for (char ch : b.String() + plainText(b.Min) + plainText(b.Max) + std::to_string(b.N)) {
        // The cast keeps the byte in 0..255 where char is signed. The product wraps modulo 2^64,
        // which is well defined for an unsigned type.
        h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
      }
    }
    EXPECT_EQ(h, c.digest) << c.size;
  }
}

TEST(LabBucketTest, GeneratingAgainLeavesTheListAlone) {
  LabBuckets grid;
  grid.Size = 50;
  generateAllBuckets(grid);  // L 0..150, a and b −250..300
  ASSERT_EQ(grid.Buckets.size(), 4u * 12 * 12);
  grid.Size = 10;
  generateAllBuckets(grid);
  EXPECT_EQ(grid.Buckets.size(), 4u * 12 * 12);
  // The bucket still reports 50 although grid.Size is now 10, so changing the size of a filled
  // grid does not reach its buckets.
  EXPECT_EQ(grid.Buckets[0].Size, 50);
}

TEST(LabBucketTest, EdgeLengthsThatWouldNeverFinishGenerateNothing) {
  // Zero never advances an axis, and 1e-20 is lost when added to -250. An edge of 0.5 does
  // advance, but would need about 1000 steps in a and in b and 200 in L, some 200 million buckets,
  // and is refused as well.
  for (double size : {0.0, -10.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-20, 0.5}) {
    LabBuckets grid;
    grid.Size = size;
    generateAllBuckets(grid);
    EXPECT_TRUE(grid.Buckets.empty()) << size;
  }
}

}  // namespace
}  // namespace bridge::colorkit
