// The built-in CIE tables: illuminant power distributions and observer colour-matching functions
// on the 340..830 nm grid (50 entries at 10 nm, 99 at 5 nm), compiled in from data/cie.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bridge::colorkit {

inline constexpr int MinWavelength = 340;
inline constexpr std::size_t TableSize10nm = 50;
inline constexpr std::size_t TableSize5nm = 99;

inline constexpr const char* ErrUnknownObserver = "no spectral table for this observer";
inline constexpr const char* ErrTableRange = "position range outside the spectral table";

// A copy of the illuminant's 10 nm table (50 values; entry i at 340 + 10·i nm) for every name of
// AllIlluminants; empty for any other name, "E" included.
std::vector<double> SpectralIlluminantRef(std::string_view illuminant);

// A copy of the 5 nm table (99 values) of "F2", "F7" and "F11"; empty for every other name.
std::vector<double> SpectralIlluminantRef5nm(std::string_view illuminant);

// The observer's x̄, ȳ or z̄ from table position `start` up to but not including `stop` (positions,
// not wavelengths): from the 5 nm table when step is 5, otherwise from the 10 nm table. The view
// is of the shared read-only table and lives as long as the process. Fails for an observer other
// than "2°"/"10°" and for a range that is not inside the table.
base::Result<std::span<const double>> XBar(std::string_view observer, std::int64_t start,
                                           std::int64_t stop, std::int64_t step);
base::Result<std::span<const double>> YBar(std::string_view observer, std::int64_t start,
                                           std::int64_t stop, std::int64_t step);
base::Result<std::span<const double>> ZBar(std::string_view observer, std::int64_t start,
                                           std::int64_t stop, std::int64_t step);

// Views used by the integration, without copying: the 10 nm and 5 nm illuminant tables (empty
// where SpectralIlluminantRef/SpectralIlluminantRef5nm would be), and the 10 nm table of a
// non-fluorescent illuminant brought onto the 5 nm grid by midpoints (empty for the others).
std::span<const double> illuminantTable10nm(std::string_view illuminant);
std::span<const double> illuminantTable5nm(std::string_view illuminant);
std::span<const double> illuminantMidpoints5nm(std::string_view illuminant);

}  // namespace bridge::colorkit
