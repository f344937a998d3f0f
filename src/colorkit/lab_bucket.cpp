// The Lab bucket grid.
#include "colorkit/lab_bucket.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "colorkit/plain_text.h"

namespace bridge::colorkit {

namespace {

LabBucket makeBucket(double l, double a, double b, double s, int number) {
  LabBucket bucket;
  bucket.Name = "bucket" + std::to_string(number);
  bucket.Min = LabColor{l, a, b};
  bucket.Max = LabColor{l + s, a + s, b + s};
  bucket.Center = LabColor{((l + s) + l) * 0.5, ((a + s) + a) * 0.5, ((b + s) + b) * 0.5};
  bucket.Size = s;
  bucket.N = number + 1;
  return bucket;
}

// About how many buckets an edge length gives; far too small an edge would exhaust memory (or
// stop the loops advancing at all).
double approximateCount(double s) {
  const double perAxis = (500 + s) / s + 1;
  return ((100 + s) / s + 1) * perAxis * perAxis;
}

}  // namespace

std::string LabBucket::String() const {
  return fmt::format("{}, center: {}, size: {}", Name, plainText(Center), plainNumber(Size));
}

void generateAllBuckets(LabBuckets& grid) {
  if (!grid.Buckets.empty()) return;
  const double s = grid.Size;
  if (!(s > 0) || !std::isfinite(s) || approximateCount(s) > MaxBuckets) return;
  std::vector<LabBucket> buckets;
  int counter = 1;
  for (double l = 0; l <= 100 + s; l += s) {
    for (double a = -250; a <= 250 + s; a += s) {
      for (double b = -250; b <= 250 + s; b += s) {
        buckets.push_back(makeBucket(l, a, b, s, counter));
        ++counter;
      }
    }
  }
  grid.Buckets = std::move(buckets);
}

LabBuckets StartUpBuckets() {
  LabBuckets grid;
  grid.Size = 10.0;
  generateAllBuckets(grid);
  return grid;
}

const LabBuckets& GBuckets() {
  static const LabBuckets grid = StartUpBuckets();
  return grid;
}

}  // namespace bridge::colorkit
