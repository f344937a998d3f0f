// SerialLink: ActiveDevice, the seams, Write, the link's lifetime and the port monitor.
#include "usbserial/serial_link.h"

#include <algorithm>

#include <fmt/format.h>

#include "usbserial/connection.h"
#include "usbserial/port_probe.h"
#include "usbserial/recording_port.h"
#include "usbserial/refresh.h"
#include "utils/errors.h"

namespace bridge::usbserial {

SerialLink::SerialLink(LinkOptions options, base::Log& log, base::Tasks& tasks,
                       asio::io_context& io, LinkTiming timing)
    : options_(std::move(options)),
      log_(log),
      tasks_(tasks),
      io_(io),
      timing_(timing),
      finder_(MakePortFinder(options_.serialPort)),
      opener_(AsioPortOpener(io, [this](const std::string& warning) {
        log_.always("[SERIAL WARNING] {}", warning);
      })),
      pause_timer_(io),
      pass_done_(io.get_executor()) {}

SerialLink::~SerialLink() {
  // No thread runs the I/O context any more (its owner stops that first), so the close happens
  // here at once: the device must not outlive its link while still open.
  stopping_ = true;
  if (active_) active_->Close();
}

void SerialLink::SetPortFinder(std::unique_ptr<PortFinder> finder) { finder_ = std::move(finder); }

void SerialLink::SetPortOpener(PortOpener opener) { opener_ = std::move(opener); }

void SerialLink::SetKeepAlive(std::function<asio::awaitable<void>(std::shared_ptr<Device>)> pass) {
  keep_alive_ = std::move(pass);
}

void SerialLink::setActive(std::shared_ptr<Device> device) { active_ = std::move(device); }

asio::awaitable<base::Result<utils::Response>> SerialLink::Write(SerialCommand command) {
  // The device is read once: a sender keeps talking to the device it queued on, even if the
  // monitor replaces ActiveDevice meanwhile.
  const std::shared_ptr<Device> device = ActiveDevice();
  if (!device) co_return utils::SerialPortClosed;
  co_return co_await device->Submit(std::move(command));
}

std::chrono::milliseconds SerialLink::CommandTimeout() const {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(options_.commandTimeoutMs, 1, 3600000));
}

void SerialLink::Spawn(const char* name, asio::awaitable<void> work) {
  tasks_.spawn(io_.get_executor(), name, std::move(work));
}

asio::awaitable<base::Error> SerialLink::Refresh(BluetoothDevice& peripheral) {
  return RefreshDeviceInfo(*this, peripheral);
}

void SerialLink::StartMonitor() {
  if (stopping()) return;
  Spawn("monitor", runMonitor());
}

void SerialLink::Stop() {
  if (stopping_.exchange(true)) return;
  // On the I/O thread, which owns the monitor and ActiveDevice: the monitor's pause ends at once,
  // and closing the device fails every command still waiting.
  asio::dispatch(io_, [this] {
    pause_timer_.cancel();
    if (active_) active_->Close();
  });
}

asio::awaitable<bool> SerialLink::pause(std::chrono::milliseconds d) {
  if (stopping()) co_return false;
  pause_timer_.expires_after(d);
  boost::system::error_code ec;
  co_await pause_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !stopping();
}

// ---- the port monitor: finding the tethrin, adopting it, noticing it go, and announcing both --

namespace {

// A short pause of its own (the settling time around opening a port); Stop is seen right after.
asio::awaitable<void> settle(asio::io_context& io, std::chrono::milliseconds d) {
  if (d.count() <= 0) co_return;
  asio::steady_timer timer(io, d);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<base::Result<std::vector<PortInfo>>> SerialLink::listPorts() {
  if (!finder_) co_return base::Error("no port finder");
  struct Listing {
    explicit Listing(asio::io_context& io) : done(io.get_executor()) {}
    base::Signal done;  // notified on the I/O thread once `ports` is set
    base::Result<std::vector<PortInfo>> ports = base::Error("port listing unfinished");
    bool finished = false;
  };
  auto listing = std::make_shared<Listing>(io_);
  // The worker touches only the finder and its own result; the result is handed over on the I/O
  // thread. The monitor runs one pass at a time, so one enumeration runs at a time.
  tasks_.spawn("enumerate", [finder = finder_, listing, &io = io_] {
    base::Result<std::vector<PortInfo>> ports = finder->ListPorts();
    asio::post(io, [listing, ports = std::move(ports)]() mutable {
      listing->ports = std::move(ports);
      listing->finished = true;
      listing->done.Notify();
    });
  });
  while (!listing->finished) co_await listing->done.Wait();
  co_return std::move(listing->ports);
}

namespace {

// "COM5 (10C4/EA60)": how a port is named in the monitor's lines.
std::string portLabel(const PortInfo& port) {
  return port.IsUSB ? fmt::format("{} ({}/{})", port.Name, port.VID, port.PID) : port.Name;
}

}  // namespace

void SerialLink::noteListing(const std::vector<PortInfo>& ports) {
  std::vector<std::string> names;
  for (const PortInfo& port : ports) names.push_back(port.Name);
  for (auto it = verdicts_.begin(); it != verdicts_.end();) {
    if (std::find(names.begin(), names.end(), it->first) != names.end()) {
      ++it;
      continue;
    }
    if (IsTethrin(it->second.Port)) {
      log_.always("[MONITOR] {}: gone; probed again when it comes back", portLabel(it->second.Port));
    }
    it = verdicts_.erase(it);
  }
  for (const PortInfo& port : ports) {
    if (verdicts_.count(port.Name)) continue;
    // A candidate listed after the tethrin in use is not asked while that one stays.
    verdicts_[port.Name] = {port, IsTethrin(port) ? "not asked" : "not a tethrin", ""};
  }
  listed_ = std::move(names);
}

void SerialLink::judge(const PortInfo& port, std::string verdict, std::string detail, std::string line) {
  PortVerdict& entry = verdicts_[port.Name];
  const bool changed = entry.Verdict != verdict || entry.Detail != detail;
  entry = PortVerdict{port, std::move(verdict), std::move(detail)};
  if (changed && !line.empty()) log_.always("[MONITOR] {}: {}", portLabel(port), line);
}

std::vector<PortVerdict> SerialLink::Ports() const {
  std::vector<PortVerdict> ports;
  for (const std::string& name : listed_) {
    if (auto it = verdicts_.find(name); it != verdicts_.end()) ports.push_back(it->second);
  }
  return ports;
}

asio::awaitable<std::shared_ptr<Device>> SerialLink::FindSerialDevice() {
  base::Result<std::vector<PortInfo>> ports = co_await listPorts();
  if (!ports.ok()) co_return nullptr;
  noteListing(*ports);
  // Every candidate is asked in turn, so a cable or board with the same USB bridge that comes
  // first in the list (or is held by another program) does not hide the tethrin behind it.
  for (const PortInfo& port : *ports) {
    if (!IsTethrin(port)) continue;
    const std::shared_ptr<Device> active = ActiveDevice();
    if (active && active->IsOpen() && active->PortName() == port.Name) co_return active;
    if (verdicts_.at(port.Name).Verdict == "left alone") continue;
    if (auto device = co_await openDevice(port)) co_return device;
    if (stopping()) co_return nullptr;
  }
  co_return nullptr;
}

asio::awaitable<std::shared_ptr<Device>> SerialLink::openDevice(const PortInfo& info) {
  const std::string& port_name = info.Name;
  co_await settle(io_, timing_.openSettle);
  if (stopping()) co_return nullptr;
  base::Result<std::shared_ptr<PortIO>> opened =
      opener_ ? opener_(port_name) : base::Result<std::shared_ptr<PortIO>>(base::Error("no opener"));
  if (!opened.ok()) {
    log_.verboseLine("[MONITOR] error opening: {}", opened.error().text());
    judge(info, "open failed", opened.error().text(), "error opening: " + opened.error().text());
    co_return nullptr;
  }
  std::shared_ptr<PortIO> port = std::move(opened).value();
  if (transcript_) port = RecordPort(std::move(port), port_name, *transcript_);
  // The settling time after opening comes before the probe: a device may need it after its
  // modem lines rise before it can answer.
  co_await settle(io_, timing_.openSettle);
  if (stopping()) {
    port->Close();
    co_return nullptr;
  }
  ProbeResult probe = co_await ProbeTethrin(io_, port, probe_bound_, log_);
  if (!probe.answered || stopping()) {
    port->Close();
    if (!probe.answered) judge(info, "left alone", probe.why, probe.why + ", left alone");
    co_return nullptr;
  }
  auto device = std::make_shared<Device>(*this, port_name);
  if (base::Error err = device->Open(std::move(probe.port), std::move(probe.rest))) {
    port->Close();
    log_.verboseLine("[MONITOR] error opening: {}", err.text());
    judge(info, "open failed", err.text(), "error opening: " + err.text());
    co_return nullptr;
  }
  judge(info, "tethrin", "firmware " + probe.firmware,
        fmt::format("answered as a tethrin in {} ms (firmware {})", probe.took.count(), probe.firmware));
  co_return device;
}

asio::awaitable<void> SerialLink::adopt(const std::shared_ptr<Device>& device) {
  log_.verboseLine("[MONITOR] serial device detected");
  if (transcript_) transcript_->Port(base::TranscriptTag::Adopt, device->PortName());
  setActive(device);
  device->SetStatus(StatusConnected);
  if (stopping()) co_return;
  (void)co_await CheckConnections(*this);
  utils::Response response("GetTethrin");
  response.With(TethrinInfoOf(device->Info()));
  co_await callbacks_.DeviceStatusChange(response);
}

asio::awaitable<void> SerialLink::loseActive(const std::shared_ptr<Device>& active) {
  log_.verboseLine("[MONITOR] serial connection lost");
  active->Close();
  setActive(nullptr);
  utils::Response response("GetTethrin");
  response.WithError(utils::ErrSerialDisconnected);
  response.With(TethrinInfoOf(DisconnectedInfo()));
  co_await callbacks_.DeviceStatusChange(response);
}

asio::awaitable<MonitorEvent> SerialLink::MonitorPass() {
  while (pass_running_) co_await pass_done_.Wait();
  pass_running_ = true;
  const MonitorEvent event = co_await monitorPass();
  pass_running_ = false;
  pass_done_.Notify();
  co_return event;
}

asio::awaitable<MonitorEvent> SerialLink::monitorPass() {
  if (stopping()) co_return MonitorEvent::Stopped;
  const std::shared_ptr<Device> found = co_await FindSerialDevice();
  const std::shared_ptr<Device> active = ActiveDevice();
  if (!found && !active) {
    log_.verboseLine("[MONITOR]  no serial connection detected");
    co_return MonitorEvent::NoDevice;
  }
  if (!found) {
    co_await loseActive(active);
    co_return MonitorEvent::Lost;
  }
  if (!active) {
    co_await adopt(found);
    co_return MonitorEvent::Adopted;
  }
  if (found != active) {
    if (!active->IsOpen()) {
      // The reader closed the active device (a read error, or an unplug and replug within one
      // pause) while its port stayed listed. Report the loss, then take the new device, so the
      // clients see the same two events as for a slow unplug and replug.
      co_await loseActive(active);
      co_await adopt(found);
      co_return MonitorEvent::Replaced;
    }
    found->Close();
    log_.always("[MONITOR] ignoring detected serial device");
  }
  if (options_.keepAlive && keep_alive_) co_await keep_alive_(active);
  co_return MonitorEvent::Present;
}

asio::awaitable<void> SerialLink::runMonitor() {
  while (!stopping()) {
    co_await MonitorPass();
    const bool with_device = ActiveDevice() != nullptr;
    if (!co_await pause(with_device ? timing_.activePause : timing_.idlePause)) break;
  }
}

}  // namespace bridge::usbserial
