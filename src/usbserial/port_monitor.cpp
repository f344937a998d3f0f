// The port monitor: finding the tethrin, adopting it, noticing it go, and announcing both.
#include "usbserial/serial_link.h"

#include "usbserial/check_connections.h"
#include "utils/errors.h"

namespace bridge::usbserial {

// Keeps the link's active device in step with the ports that are present. runMonitor repeats
// MonitorPass until a stop; each pass compares what FindSerialDevice returns with the active
// device and adopts, drops, replaces or keeps it. Adoption and loss are announced through
// callbacks_.DeviceStatusChange. The finder, opener and keep-alive hook are read under seams_mu_,
// the stop state under stop_mu_.
std::shared_ptr<Device> SerialLink::FindSerialDevice() {
  base::Result<std::vector<PortInfo>> ports = base::Error("no port finder");
  {
    std::lock_guard lock(seams_mu_);
    if (finder_) ports = finder_->ListPorts();
  }
  if (!ports.ok()) return nullptr;
  for (const PortInfo& port : *ports) {
    if (!IsTethrin(port)) continue;
    const std::shared_ptr<Device> active = ActiveDevice();
    // Returning the same pointer is how MonitorPass recognises an unchanged device. A closed
    // active device fails this test, so its port is opened afresh.
    if (active && active->IsOpen() && active->PortName() == port.Name) return active;
    return openDevice(port.Name);
  }
  return nullptr;
}

// Pauses before and after opening; a false pause abandons the attempt. The opener is copied so
// that it runs without seams_mu_ held.
std::shared_ptr<Device> SerialLink::openDevice(const std::string& port_name) {
  if (!pause(timing_.openSettle)) return nullptr;
  PortOpener opener;
  {
    std::lock_guard lock(seams_mu_);
    opener = opener_;
  }
  base::Result<std::shared_ptr<PortIO>> port =
      opener ? opener(port_name) : base::Result<std::shared_ptr<PortIO>>(base::Error("no opener"));
  if (!port.ok()) {
    log_.verboseLine("[MONITOR] error opening: {}", port.error().text());
    return nullptr;
  }
  auto device = std::make_shared<Device>(*this, port_name);
  if (base::Error err = device->Open(std::move(port.value()))) {
    log_.verboseLine("[MONITOR] error opening: {}", err.text());
    return nullptr;
  }
  if (!pause(timing_.openSettle)) {
    device->Close();
    return nullptr;
  }
  return device;
}

// The device is active and marked connected before CheckConnections runs, and clients are told
// only afterwards. A stop noticed in between skips both the check and the announcement.
void SerialLink::adopt(const std::shared_ptr<Device>& device) {
  log_.verboseLine("[MONITOR] serial device detected");
  setActive(device);
  device->SetStatus(StatusConnected);
  {
    std::lock_guard lock(stop_mu_);
    if (stopping_) return;
  }
  (void)CheckConnections(*this);
  utils::Response response("GetTethrin");
  response.WithNew<TethrinInfoPayload>(device->Info());
  callbacks_.DeviceStatusChange(response);
}

// The active device is cleared before the callback, so a client reacting to the loss no longer
// finds it through ActiveDevice.
void SerialLink::loseActive(const std::shared_ptr<Device>& active) {
  log_.verboseLine("[MONITOR] serial connection lost");
  active->Close();
  setActive(nullptr);
  utils::Response response("GetTethrin");
  response.WithError(utils::ErrSerialDisconnected);
  response.WithNew<TethrinInfoPayload>(DisconnectedInfo());
  callbacks_.DeviceStatusChange(response);
}

MonitorEvent SerialLink::MonitorPass() {
  const std::shared_ptr<Device> found = FindSerialDevice();
  const std::shared_ptr<Device> active = ActiveDevice();
  if (!found && !active) {
    log_.verboseLine("[MONITOR]  no serial connection detected");
    return MonitorEvent::NoDevice;
  }
  if (!found) {
    loseActive(active);
    return MonitorEvent::Lost;
  }
  if (!active) {
    adopt(found);
    return MonitorEvent::Adopted;
  }
  if (found != active) {
    if (!active->IsOpen()) {
      // The reader closed the active device (a read error, or an unplug and replug within one
      // pause) while its port stayed listed. Report the loss, then take the new device, so the
      // clients see the same two events as for a slow unplug and replug.
      loseActive(active);
      adopt(found);
      return MonitorEvent::Replaced;
    }
    // The active device is still open, so the find is a second tethrin on another port.
    // FindSerialDevice has already opened it, hence the close.
    found->Close();
    log_.always("[MONITOR] ignoring detected serial device");
  }
  if (config_.IsKeepAliveEnabled) {
    std::function<void(Device&)> keep_alive;
    {
      std::lock_guard lock(seams_mu_);
      keep_alive = keep_alive_;
    }
    if (keep_alive) keep_alive(*active);
  }
  return MonitorEvent::Present;
}

void SerialLink::runMonitor() {
  for (;;) {
    {
      std::lock_guard lock(stop_mu_);
      if (stopping_) break;
    }
    MonitorPass();
    // Asked after the pass, so an adoption or loss changes the pause length at once.
    const bool with_device = ActiveDevice() != nullptr;
    if (!pause(with_device ? timing_.activePause : timing_.idlePause)) break;
  }
  {
    std::lock_guard lock(stop_mu_);
    // Cleared under stop_mu_ before the notify, so a thread checking the flag under that mutex
    // cannot miss the wake-up.
    monitor_running_ = false;
  }
  stop_cv_.notify_all();
}

}  // namespace bridge::usbserial
