// GETDIAGNOSTICS handler.
#include "handlers/get_diagnostics.h"

#include <cmath>

namespace bridge::handlers {

namespace {

void stringList(json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key);
  w.beginArray();
  for (const std::string& item : items) w.string(item);
  w.endArray();
}

void writePorts(json::Writer& w, const usbserial::SerialLink& link) {
  w.key("ports");
  w.beginArray();
  for (const usbserial::PortVerdict& port : link.Ports()) {
    w.beginObject();
    w.key("name");
    w.string(port.Port.Name);
    w.key("usb");
    w.boolean(port.Port.IsUSB);
    w.key("vid");
    w.string(port.Port.VID);
    w.key("pid");
    w.string(port.Port.PID);
    w.key("verdict");
    w.string(port.Verdict);
    w.key("detail");
    w.string(port.Detail);
    w.endObject();
  }
  w.endArray();
}

void writeTethrin(json::Writer& w, const usbserial::SerialLink& link,
                  const packagestore::PackageStore& store) {
  const std::shared_ptr<usbserial::Device> device = link.ActiveDevice();
  w.key("tethrin");
  w.beginObject();
  w.key("status");
  w.string(device && device->IsOpen() ? usbserial::StatusConnected : usbserial::StatusDisconnected);
  w.key("port");
  w.string(device ? device->PortName() : "");
  w.key("firmware");
  w.string(device ? device->Info().FirmwareVersion : "");
  w.endObject();
  w.key("peripherals");
  w.beginArray();
  if (device) {
    for (const auto& peripheral : device->Info().ConnectedDevices.List()) {
      w.beginObject();
      w.key("serial");
      w.string(peripheral->Serial());
      w.key("device_type");
      w.string(peripheral->DeviceType());
      w.key("package_loaded");
      w.boolean(store.Holds(peripheral->Serial()));
      w.endObject();
    }
  }
  w.endArray();
}

}  // namespace

void WriteDiagnostics(json::Writer& w, const DiagnosticsFacts& facts, const DiagnosticsSources& sources,
                      const usbserial::SerialLink& link, const packagestore::PackageStore& store) {
  w.beginObject();
  w.key("version");
  w.string(facts.version);
  w.key("build");
  w.string(facts.build);
  w.key("platform");
  w.string(facts.platform);
  stringList(w, "options", facts.options);
  w.key("uptime_s");
  const auto up = std::chrono::steady_clock::now() - facts.started;
  w.number(std::round(std::chrono::duration<double>(up).count() * 10) / 10);
  writePorts(w, link);
  writeTethrin(w, link, store);
  stringList(w, "packages", store.Serials());
  w.key("packages_dir");
  w.string(store.Location().string());
  w.key("admission");
  w.beginObject();
  w.key("web_port");
  w.number(static_cast<double>(facts.webPort));
  stringList(w, "allowed_origins", facts.allowedOrigins);
  w.endObject();
  w.key("log");
  w.beginObject();
  w.key("file");
  w.string(facts.logFile);
  w.key("dropped_lines");
  w.unsignedInteger(sources.droppedLogLines ? sources.droppedLogLines() : 0);
  stringList(w, "last_lines", sources.recentLogLines ? sources.recentLogLines() : std::vector<std::string>{});
  w.endObject();
  w.key("record");
  w.beginObject();
  w.key("file");
  w.string(facts.recordFile);
  w.key("dropped_events");
  w.unsignedInteger(sources.droppedTranscriptEvents ? sources.droppedTranscriptEvents() : 0);
  w.endObject();
  w.endObject();
}

void writeJson(json::Writer& w, const DiagnosticsReport& report) {
  WriteDiagnostics(w, report.facts, report.sources, report.link, report.store);
}

void GetDiagnostics(const DiagnosticsFacts& facts, const DiagnosticsSources& sources,
                    const usbserial::SerialLink& link, const packagestore::PackageStore& store,
                    utils::SocketResponse& response) {
  response.With(std::make_shared<const DiagnosticsReport>(DiagnosticsReport{facts, sources, link, store}));
  response.Write();
}

}  // namespace bridge::handlers
