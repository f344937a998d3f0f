// One-line explanations of the service's error codes, for people rather than scripts.
#pragma once

#include <string>
#include <string_view>

namespace bridge::cli {

// What the code means and, where there is one, what to do about it; empty for unknown codes.
std::string_view ExplainError(std::string_view code);

// "ek-max-connections: four peripherals are connected already (the tethrin's limit); disconnect one
// first", or just the code when it is not known.
std::string DescribeError(std::string_view code);

// What to check when the service has no tethrin adapter: the cable, the port the system shows,
// -serial_port, and on Linux the group that may open the port. Several lines, each ending in a
// line break.
std::string_view MissingAdapterAdvice();

}  // namespace bridge::cli
