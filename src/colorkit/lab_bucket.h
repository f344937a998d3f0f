// The Lab bucket grid: CIELAB space cut into cubic cells of a fixed edge length, built once at
// start-up and then only read.
#pragma once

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

// The grid record: the edge length and the buckets (empty until generated).
struct LabBuckets {
  double Size = 0;
  std::vector<LabBucket> Buckets;
};

// Fills grid.Buckets from grid.Size: L from 0 while L ≤ 100 + Size, a and b from −250 while
// ≤ 250 + Size, each by repeated addition (L outermost, b innermost), so the grid reaches one step
// beyond the Lab range. Does nothing when the grid already holds buckets, and nothing for an edge
// length that is not a positive finite number or would give more than MaxBuckets.
void generateAllBuckets(LabBuckets& grid);
inline constexpr double MaxBuckets = 1e7;

// A new start-up grid: edge length 10.0, generated (32448 buckets). For start-up code that owns
// the grid and passes it down by reference.
LabBuckets StartUpBuckets();

// The process's one shared start-up grid, built on first use and read-only afterwards; touch it
// during start-up so no command pays for building it.
const LabBuckets& GBuckets();

}  // namespace bridge::colorkit
