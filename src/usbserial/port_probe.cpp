// The version probe.
#include "usbserial/port_probe.h"

#include <fmt/format.h>

#include "usbserial/line_format.h"
#include "usbserial/reply_router.h"

namespace bridge::usbserial {

namespace {

// A VER reply that passes its checksum: "VER,01,02,FFFD".
bool isVersionReply(const Fields& fields, base::Log& log) {
  return fields.size() >= 4 && fields[0] == "VER" && ValidateMessageParams(fields, FindReplyKind("VER"), log);
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

asio::awaitable<ProbeResult> ProbeTethrin(asio::io_context& io, std::shared_ptr<PortIO> port,
                                          std::chrono::milliseconds bound, base::Log& log) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + bound;
  // The query goes out on its own: the bound runs from here, whatever becomes of the write.
  asio::co_spawn(
      io, [](std::shared_ptr<PortIO> probed) -> asio::awaitable<void> { (void)co_await probed->Write(kProbeCommand); }(port),
      asio::detached);
  ProbeResult result;
  std::string buffer;
  bool ended = false;
  for (;;) {
    while (auto message = ExtractMessage(buffer, log)) {
      const Fields fields = Parameters(*message);
      if (!isVersionReply(fields, log)) continue;
      result.answered = true;
      result.firmware = fields[1] + "." + fields[2];
      result.took = since(start);
      result.port = std::move(port);
      result.rest = std::move(buffer);
      co_return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    const PortRead read = co_await port->Read(deadline);
    if (read.ended) {
      ended = true;
      break;
    }
    buffer.append(read.bytes);
    // A babbling device must not grow this without end: the probe only needs the latest bytes.
    if (buffer.size() > kMaxReceiveBuffer) buffer.erase(0, buffer.size() - kMaxReceiveBuffer);
  }
  result.took = since(start);
  result.why = ended ? "the port closed during the probe" : fmt::format("no tethrin answer in {} ms", bound.count());
  co_return result;
}

}  // namespace bridge::usbserial
