// The probe that tells a tethrin from the many other devices behind the same USB-serial bridge
// (cables, development boards, meters share its USB ids): one version query, and a bound on its
// answer. A port that does not answer "VER" with a valid checksum within the bound is not a tethrin
// and gets nothing more from us. A port that answers goes on to the Device with the bytes that came
// after the answer, so nothing the tethrin said is lost and nothing it sees changes beyond the one
// query.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/asio.h"

#include "base/log.h"
#include "usbserial/serial_port.h"

namespace bridge::usbserial {

// What the probe writes.
inline constexpr const char* kProbeCommand = "$VER$";

struct ProbeResult {
  bool answered = false;
  std::string firmware;                  // "01.02" when answered
  std::chrono::milliseconds took{0};     // until the answer, or the bound
  std::string why;                       // when not answered: "no tethrin answer in 500 ms"
  std::shared_ptr<PortIO> port;          // when answered: the port for the Device
  std::string rest;                      // when answered: the bytes read after the answer, for the Device
};

// Writes kProbeCommand to `port` (which nobody reads yet) and reads it up to `bound` for a valid VER
// reply. Frames before it (or any other bytes) are dropped; the port is left open either way, and
// the caller closes it when the probe was not answered.
// REQUIRES: running on the I/O thread of `io`, the port's.
asio::awaitable<ProbeResult> ProbeTethrin(asio::io_context& io, std::shared_ptr<PortIO> port,
                                          std::chrono::milliseconds bound, base::Log& log);

}  // namespace bridge::usbserial
