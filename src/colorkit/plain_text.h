// Plain text forms of numbers and records, as the service's text forms have always written them.
#pragma once

#include <string>

namespace bridge::colorkit {

struct LabColor;

// Shortest round-trip digits: plain decimals ("10", "-245", "0.5") while the decimal exponent is
// from -4 to 5, otherwise the exponent form with a sign and at least two digits ("1e+06",
// "1.5e-05"); "NaN", "+Inf", "-Inf".
std::string plainNumber(double v);

// "{L A B illuminant observer}" with absent names as "<nil>", e.g. "{5 -245 -245 <nil> <nil>}".
std::string plainText(const LabColor& lab);

}  // namespace bridge::colorkit
