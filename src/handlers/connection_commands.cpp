// CONNECT, DISCONNECT and SHUTDOWN.
#include "handlers/connection_commands.h"

#include "handlers/peripheral_request.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/connection.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/refresh.h"
#include "usbserial/serial_link.h"
#include "utils/errors.h"

namespace bridge::handlers {
namespace {

// The tethrin keeps at most four links; a fifth connect is refused before it is sent.
constexpr std::size_t kMaxLinks = 4;

void echoParameters(const Command& command, utils::SocketResponse& response) {
  response.With(utils::RawJsonPayload{std::string(command.Parameters())});
}

}  // namespace

asio::awaitable<void> Connect(usbserial::SerialLink& link, const Command& command,
                       utils::SocketResponse& response) {
  echoParameters(command, response);
  base::Result<PeripheralRequest> request = NewPeripheralRequest(command);
  if (!request.ok()) {
    response.WithError(request.error());
    response.Write();
    co_return;
  }
  const std::shared_ptr<usbserial::Device> device = link.ActiveDevice();
  if (device && device->Registry().Size() >= kMaxLinks) {
    response.WithError(utils::ErrMaxConnections);
    response.Write();
    co_return;
  }
  if (usbserial::BluetoothDevicePtr peripheral = usbserial::FindConnectedDevice(link, request->Serial)) {
    link.Log().verboseLine("[RX SERVER] connection present, refreshing bluetooth device data.");
    const base::Error stale = co_await usbserial::RefreshDeviceInfo(link, *peripheral);
    if (!stale) {
      response.EventName = "DeviceConnected";
      response.With(utils::BluetoothDevicePayload(std::move(peripheral)));
      response.Write();
      co_return;
    }
    // The link does not answer: its disconnection was lost (a garbled report). The record goes,
    // and the peripheral is connected afresh.
    link.Log().verboseLine("[RX SERVER] connection of {} gone ({}), connecting again",
                           peripheral->Serial(), stale.text());
    if (device) (void)device->Registry().RemoveBluetoothDevice(peripheral->ConnectionHandle());
  }
  (void)co_await link.Write(usbserial::LedOff());
  (void)co_await link.Write(usbserial::StopDiscovery());
  base::Result<utils::Response> sent = co_await link.Write(usbserial::Connect(request->Serial));
  if (!sent.ok()) response.WithError(sent.error());
  response.Write();
}

// Has three outcomes: silence when the adapter confirms, the adapter's error when the command
// fails, and a disconnected error when no record matches. Unlike Connect, it attaches the echo
// just before each reply, as the successful path writes none.
asio::awaitable<void> Disconnect(usbserial::SerialLink& link, const Command& command,
                          utils::SocketResponse& response) {
  base::Result<PeripheralRequest> request = NewPeripheralRequest(command);
  if (!request.ok()) {
    response.WithError(request.error());
    echoParameters(command, response);
    response.Write();
    co_return;
  }
  if (const usbserial::BluetoothDevicePtr peripheral =
          usbserial::FindConnectedDevice(link, request->Serial)) {
    // Success is told by the adapter's own "Disconnect" event; a disconnect the adapter never
    // answered is told to the client here.
    base::Result<utils::Response> done = co_await usbserial::Disconnect(link, *peripheral);
    if (done.ok()) co_return;
    response.WithError(done.error());
    echoParameters(command, response);
    response.Write();
    co_return;
  }
  response.WithError(utils::ErrDeviceDisconnected);
  echoParameters(command, response);
  response.Write();
}

// Works through the peripherals one at a time and calls `exit_fn` last. `exit_fn` is held by
// reference across the waits, so the caller must keep the function alive until then. The local
// `device` pointer keeps the tethrin's registry alive during the loop.
asio::awaitable<void> ShutdownServer(usbserial::SerialLink& link, const ExitFunction& exit_fn) {
  if (const std::shared_ptr<usbserial::Device> device = link.ActiveDevice()) {
    // The list as it stands now: peripherals that connect meanwhile are not waited for.
    for (const usbserial::BluetoothDevicePtr& peripheral : device->Registry().List()) {
      base::Result<utils::Response> done = co_await usbserial::Disconnect(link, *peripheral);
      // A failed disconnect is only logged and the loop goes on, so one silent peripheral cannot
      // keep the others connected or stop the exit.
      if (!done.ok()) {
        link.Log().always("[SERVER] disconnect of {} on shutdown: {}", peripheral->Serial(),
                          done.error().text());
      }
    }
  }
  // Reached with status 0 also when no tethrin is active or some disconnects failed.
  exit_fn(0);
}

}  // namespace bridge::handlers
