// Helpers for the simulator tests: taking the replies of the simulated tethrin apart with the
// service's own frame and field functions, and walking list entries as the service does.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "sim/tethrin.h"
#include "usbserial/line_format.h"
#include "utils/checksum.h"

namespace bridge::sim::testing {

using usbserial::Fields;

inline base::Log& quietLog() {
  static std::ostringstream sink;  // test-only sink; nothing reads it
  static base::Log log(sink);
  return log;
}

// Every frame in `bytes`, split into fields; `rest` receives what is left over.
inline std::vector<Fields> framesIn(std::string bytes, std::string* rest = nullptr) {
  std::vector<Fields> out;
  while (auto msg = usbserial::ExtractMessage(bytes, quietLog())) {
    out.push_back(usbserial::Parameters(*msg));
  }
  if (rest != nullptr) *rest = bytes;
  return out;
}

inline std::string joined(const Outputs& outputs) {
  std::string all;
  for (const auto& o : outputs) all += o.bytes;
  return all;
}

// The replies in `outputs`; each output must be exactly one whole frame.
inline std::vector<Fields> replies(const Outputs& outputs) {
  std::vector<Fields> out;
  for (const auto& o : outputs) {
    std::string rest;
    auto frames = framesIn(o.bytes, &rest);
    if (frames.size() != 1 || !rest.empty()) return {};
    out.push_back(frames.front());
  }
  return out;
}

inline std::vector<std::string> names(const std::vector<Fields>& replies) {
  std::vector<std::string> out;
  for (const auto& r : replies) out.push_back(r.front());
  return out;
}

// The entries of a listing as the service walks them: groups of `width` fields from field 1,
// each read while it is followed by `trailing` more fields.
inline std::vector<Fields> entries(const Fields& reply, std::size_t width, std::size_t trailing) {
  std::vector<Fields> out;
  for (std::size_t i = 1; i + width - 1 + trailing < reply.size(); i += width) {
    out.emplace_back(reply.begin() + static_cast<long>(i),
                     reply.begin() + static_cast<long>(i + width));
  }
  return out;
}

// Whether an entry's last field is the checksum over the others.
inline bool entryValid(const Fields& entry) {
  return utils::ValidateCheckSum(std::span(entry).first(entry.size() - 1), entry.back(), nullptr);
}

}  // namespace bridge::sim::testing
