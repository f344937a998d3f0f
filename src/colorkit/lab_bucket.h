// The Lab bucket grid: CIELAB space cut into cubic cells of a fixed edge length. Nothing in the
// service reads it, so it costs nothing until asked for: a bucket is computed from its index.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "colorkit/lab_color.h"

namespace bridge::colorkit {

struct LabBucket {
  std::string Name;  // "bucket" and its number, counting from 1 in generation order
  LabColor Min;      // lower corner, without illuminant or observer
  LabColor Max;      // Min plus the edge length in each of L, a, b
  LabColor Center;   // (Max + Min) · 0.5 per component
  double Size = 0;   // edge length
  int N = 0;         // the bucket's number plus one

  // "bucket1, center: {5 -245 -245 <nil> <nil>}, size: 10".
  std::string String() const;
};

// The buckets of one edge length s, in generation order: L from 0 while L ≤ 100 + s, a and b from
// −250 while ≤ 250 + s, each by repeated addition of s (L outermost, b innermost), so the grid
// reaches one step beyond the Lab range. Only the values each axis takes are kept (64 numbers for
// s = 10 instead of 32448 records); each bucket is built from them when asked for, with the very
// numbers the loops would give. Immutable, so any number of threads may read one grid.
class LabBucketGrid {
 public:
  LabBucketGrid() = default;  // no buckets
  // The grid of edge length s; empty for an edge length that is not a positive finite number or
  // would give more than MaxBuckets.
  explicit LabBucketGrid(double s);

  std::size_t size() const { return l_.size() * ab_.size() * ab_.size(); }
  bool empty() const { return size() == 0; }

  // Bucket i in generation order (bucket i + 1 by name). REQUIRES: i < size().
  LabBucket operator[](std::size_t i) const;
  LabBucket front() const { return (*this)[0]; }
  LabBucket back() const { return (*this)[size() - 1]; }

 private:
  double edge_ = 0;
  std::vector<double> l_;   // the values L takes, from 0
  std::vector<double> ab_;  // the values a and b take (both axes run alike), from −250
};

// The grid record: the edge length and the buckets (empty until generated).
struct LabBuckets {
  double Size = 0;
  LabBucketGrid Buckets;
};

// Fills grid.Buckets from grid.Size. Does nothing when the grid already holds buckets, and
// nothing for an edge length that is not a positive finite number or would give more than
// MaxBuckets (far too small an edge would never finish).
void generateAllBuckets(LabBuckets& grid);
inline constexpr double MaxBuckets = 1e7;

// The grid of the library's fixed edge length, 10.0, generated (32448 buckets). Cheap: the
// caller that wants it makes it, and nothing builds it at start-up.
LabBuckets StartUpBuckets();

}  // namespace bridge::colorkit
