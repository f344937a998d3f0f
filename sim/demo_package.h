// The device package of a simulated lumeno: a network fitted to the demo sensor that turns its
// sense values back into reflectance, and its tiles' reference spectra.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge::sim {

// The package for the lumeno `serial`, in the store's JSON form (fields in record order). The fit
// is deterministic: the same serial gives the same package on every run and platform, up to the
// last bits of floating-point library functions.
nlohmann::ordered_json MakeDemoPackage(std::string_view serial);

// The same as the text of a package file (indented, ending in a newline).
std::string MakeDemoPackageText(std::string_view serial);

}  // namespace bridge::sim
