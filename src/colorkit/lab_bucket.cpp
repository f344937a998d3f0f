// The Lab bucket grid.
#include "colorkit/lab_bucket.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "colorkit/plain_text.h"

namespace bridge::colorkit {

namespace {

// About how many buckets an edge length gives; far too small an edge would exhaust memory (or
// stop the loops advancing at all).
double approximateCount(double s) {
  const double perAxis = (500 + s) / s + 1;
  return ((100 + s) / s + 1) * perAxis * perAxis;
}

// The values one axis takes: from `from` while ≤ `to`, by repeated addition of s. Repeated
// addition, not from + k·s, because that is what fixes the corners' last bits (s = 7.7 gives
// 142.69999999999987 where 51 · 7.7 − 250 is 142.7).
std::vector<double> axisValues(double from, double to, double s) {
  std::vector<double> values;
  for (double v = from; v <= to; v += s) values.push_back(v);
  return values;
}

}  // namespace

std::string LabBucket::String() const {
  return fmt::format("{}, center: {}, size: {}", Name, plainText(Center), plainNumber(Size));
}

LabBucketGrid::LabBucketGrid(double s) {
  if (!(s > 0) || !std::isfinite(s) || approximateCount(s) > MaxBuckets) return;
  edge_ = s;
  l_ = axisValues(0, 100 + s, s);
  ab_ = axisValues(-250, 250 + s, s);
}

LabBucket LabBucketGrid::operator[](std::size_t i) const {
  const double s = edge_;
  const double l = l_[i / (ab_.size() * ab_.size())];
  const double a = ab_[(i / ab_.size()) % ab_.size()];
  const double b = ab_[i % ab_.size()];
  const int number = static_cast<int>(i) + 1;  // MaxBuckets keeps it well inside an int
  LabBucket bucket;
  bucket.Name = "bucket" + std::to_string(number);
  bucket.Min = LabColor{l, a, b};
  bucket.Max = LabColor{l + s, a + s, b + s};
  bucket.Center = LabColor{((l + s) + l) * 0.5, ((a + s) + a) * 0.5, ((b + s) + b) * 0.5};
  bucket.Size = s;
  bucket.N = number + 1;
  return bucket;
}

void generateAllBuckets(LabBuckets& grid) {
  if (!grid.Buckets.empty()) return;
  grid.Buckets = LabBucketGrid(grid.Size);
}

LabBuckets StartUpBuckets() {
  LabBuckets grid;
  grid.Size = 10.0;
  generateAllBuckets(grid);
  return grid;
}

}  // namespace bridge::colorkit
