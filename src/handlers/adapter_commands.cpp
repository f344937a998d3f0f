// GETTETHRIN and the discovery commands.
#include "handlers/adapter_commands.h"

#include "usbserial/adapter_protocol.h"
#include "usbserial/serial_link.h"
#include "usbserial/tethrin_info.h"

namespace bridge::handlers {

// Has no error branch: the lookup yields a plain TethrinInfo rather than a Result, so whatever
// state it holds goes out as an ordinary payload.
asio::awaitable<void> GetTethrin(usbserial::SerialLink& link, const Command&, utils::SocketResponse& response) {
  usbserial::TethrinInfo info = co_await usbserial::GetTethrinInfo(link);
  link.Log().verboseLine("[GETTETHRIN] completed");
  response.With(usbserial::TethrinInfoOf(std::move(info)));
  response.Write();
}

asio::awaitable<void> StartBluetoothDiscovery(usbserial::SerialLink& link, const Command&,
                             utils::SocketResponse& response) {
  base::Result<utils::Response> started = co_await link.Write(usbserial::StartDiscovery());
  // A failed start is answered here and ends the handler, so the LED is not switched to purple for
  // a discovery that never began.
  if (!started.ok()) {
    response.WithError(started.error());
    response.Write();
    co_return;
  }
  // The LED only shows that discovery runs; a failure to light it is not the client's concern.
  (void)co_await link.Write(usbserial::LedOn(utils::Purple));
  // The payload is the adapter's reply to the start command; the LED's reply is dropped.
  response.With(started->Payload);
  response.Write();
}

asio::awaitable<void> StopBluetoothDiscovery(usbserial::SerialLink& link, const Command&,
                            utils::SocketResponse& response) {
  base::Result<utils::Response> stopped = co_await link.Write(usbserial::StopDiscovery());
  if (!stopped.ok()) {
    response.WithError(stopped.error());
    response.Write();
    co_return;
  }
  // Sent only once the stop has succeeded, so a failed stop leaves the LED as it was.
  base::Result<utils::Response> led = co_await link.Write(usbserial::LedOff());
  if (!led.ok()) {
    // The client gets an error here even though discovery has already stopped.
    response.WithError(led.error());
  } else {
    response.With(stopped->Payload);
  }
  response.Write();
}

}  // namespace bridge::handlers
