// Fuzzes the reply path: arbitrary byte chunks through frame extraction, field splitting and the
// reply pipeline of a device with commands waiting, writing to a sink instead of a port.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "base/asio.h"

#include "base/log.h"
#include "base/tasks.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/connection.h"
#include "usbserial/device.h"
#include "usbserial/line_format.h"
#include "usbserial/serial_link.h"

namespace {

using namespace bridge;

// Accepts every write at once; reads never arrive on their own (the fuzzer feeds the device
// itself), and the reading ends with the close, so no reader outlives its input.
class SinkPort final : public usbserial::PortIO {
 public:
  explicit SinkPort(asio::io_context& io) : reads_(io.get_executor()) {}
  asio::awaitable<usbserial::PortRead> Read(Clock::time_point deadline) override {
    co_return co_await reads_.Take(deadline);
  }
  asio::awaitable<std::string> Write(std::string bytes) override {
    written += bytes.size();
    co_return std::string();
  }
  void Close() override { reads_.End(""); }
  usbserial::ReadQueue reads_;
  std::size_t written = 0;
};

struct World {
  World() : log(null_out), link(usbserial::LinkOptions{}, log, tasks, io) {}
  std::ostream null_out{nullptr};
  base::Log log;
  // Run only by polling between inputs: this thread is the link's I/O thread, and no deadline
  // (the default ten seconds) expires within one input.
  asio::io_context io;
  base::Tasks tasks;
  usbserial::SerialLink link;
};

World& world() {
  static World* w = new World();  // lives for the whole run
  return *w;
}

// Commands of every kind of owed reply: answers that are their own acknowledgement, listings for
// two links told apart by handle, a disconnect released by another reply.
void refill(usbserial::Device& device) {
  while (device.QueueSize() < 3) {
    device.SubmitDetached(usbserial::TethrinVersion(), false);
    device.SubmitDetached(usbserial::ListCharsCommand(1), false);
    device.SubmitDetached(usbserial::StartDiscovery(), false);
    device.SubmitDetached(usbserial::ListCharsCommand(2), false);
    device.SubmitDetached(usbserial::CheckConnectionsCommand(), false);
    device.SubmitDetached(usbserial::DisconnectCommand(1), false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  auto device = std::make_shared<usbserial::Device>(w.link, "/dev/fuzz");
  if (device->Open(std::make_shared<SinkPort>(w.io))) return 0;
  refill(*device);
  std::string buffer;
  // The first byte picks the chunk size, so frames are split at every possible place.
  const std::size_t chunk = size > 0 ? (data[0] % 16u) + 1u : 1u;
  for (std::size_t at = size > 0 ? 1 : 0; at < size; at += chunk) {
    const std::size_t n = std::min(chunk, size - at);
    buffer.append(reinterpret_cast<const char*>(data + at), n);
    while (auto message = usbserial::ExtractMessage(buffer, w.log)) {
      device->ProcessReply(usbserial::Parameters(*message));
      refill(*device);
    }
    if (buffer.size() > usbserial::kMaxReceiveBuffer) __builtin_trap();
  }
  device->Close();
  // The close and the cancelled deadlines complete here, so nothing piles up across inputs.
  w.io.restart();
  w.io.poll();
  return 0;
}
