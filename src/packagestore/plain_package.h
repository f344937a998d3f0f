// A quick reader for device packages written the plain way, so start-up does not pay for a
// general JSON document tree of every package (the tree took about 50 times as long as reading
// the numbers themselves).
#pragma once

#include <optional>
#include <string_view>

#include "packagestore/file_info.h"

namespace bridge::packagestore {

// The package in `text` when it is written the plain way: every key spelled exactly as the
// record names it and given once, every value of its field's kind (no nulls), text of printable
// ASCII without escapes, numbers that convert without overflow, known keys only, and a serial.
// Nothing otherwise, and then ParseFileInfo decodes it in full with every leniency and every error
// message. Where it gives a package, that package is the one ParseFileInfo's full decoding gives,
// bit for bit.
std::optional<FileInfo> ReadPlainPackage(std::string_view text);

}  // namespace bridge::packagestore
