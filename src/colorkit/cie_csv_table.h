// The CIE tables as compiled in from data/cie/*.csv at build time: one record per file.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace bridge::colorkit::cie {

// A CSV table: its header's column names and its rows, row-major (the "nm" column included).
struct CsvTable {
  std::span<const std::string_view> columns;
  std::span<const double> values;
  std::size_t rows = 0;
};

// Generated from data/cie (see generate_cie_tables.cmake).
extern const CsvTable illuminants_10nm;
extern const CsvTable illuminants_5nm;
extern const CsvTable observer_2deg_10nm;
extern const CsvTable observer_2deg_5nm;
extern const CsvTable observer_10deg_10nm;
extern const CsvTable observer_10deg_5nm;

}  // namespace bridge::colorkit::cie
