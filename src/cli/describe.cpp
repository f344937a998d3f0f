/*
 * Turns service payloads and messages into short readable text, in two stages. Text and Number
 * read single JSON fields and give an empty result for what is absent or of the wrong kind, so the
 * describing functions above them can drop a part rather than fail. DescribePeripheral serves both
 * the tethrin summary and the line for a connected device. WatchLine picks its fields by event
 * name first and falls back to the payload's shape, using ScanFromPayload to recognise readings.
 * Nothing here keeps state between calls.
 */
#include "cli/describe.h"

#include <fmt/format.h>

#include "cli/error_text.h"

namespace bridge::cli {
namespace {

using nlohmann::json;

// A string comes back without quotes, and any other value except null as its JSON text, so a port
// sent as 8080 or as "8080" prints the same. Callers cannot tell a missing key from null or an
// empty string.
std::string Text(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return {};
  return it->dump();
}

// Only real JSON numbers count: a level sent as the string "88" gives nothing, unlike in Text.
std::optional<double> Number(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Skipping empty fields here spares the callers a check and keeps stray commas out; the first
// non-empty field goes in without one.
void AppendField(std::string& line, const std::string& field) {
  if (field.empty()) return;
  if (!line.empty()) line += ", ";
  line += field;
}

}  // namespace

// The curve and lab blocks decide whether this is a reading; the remaining fields are optional. An
// empty curve array still yields a ScanView, with no spectrum values.
std::optional<ScanView> ScanFromPayload(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto curve = payload.find("curve");
  const auto lab = payload.find("lab");
  if (curve == payload.end() || !curve->is_array() || lab == payload.end() || !lab->is_object()) return std::nullopt;
  ScanView scan;
  scan.serial = Text(payload, "serial");
  scan.model = Text(payload, "model");
  // A count sent as 3.0 is not an integer in JSON terms and is left unset.
  if (const auto count = payload.find("scan_count"); count != payload.end() && count->is_number_integer())
    scan.scan_count = count->get<long long>();
  // A missing or non-numeric component becomes 0 and does not reject the reading, so a 0 here may
  // mean that nothing was sent.
  scan.L = Number(*lab, "L").value_or(0.0);
  scan.a = Number(*lab, "a").value_or(0.0);
  scan.b = Number(*lab, "b").value_or(0.0);
  scan.illuminant = Text(*lab, "illuminant");
  scan.observer = Text(*lab, "observer");
  scan.hex = Text(payload, "hex");
  // With the defaults, 31 curve values cover 400 to 700 nm.
  scan.spectrum.start = Number(payload, "start").value_or(400.0);
  scan.spectrum.step = Number(payload, "step").value_or(10.0);
  for (const auto& v : *curve) {
    // One non-numeric entry rejects the whole reading. Wavelengths follow from position alone, so
    // leaving an entry out would shift all later values by one step.
    if (!v.is_number()) return std::nullopt;
    scan.spectrum.values.push_back(v.get<double>());
  }
  return scan;
}

// The match is exact and case-sensitive. DescribePeripheral takes the empty result as the sign to
// add no ability text.
std::string DeviceTypeAbility(std::string_view type) {
  if (type == "lumeno") return "takes spectral scans (scan, measure) after calibration (calibrate)";
  if (type == "chromell") return "a colour sensor: no spectral scans (they need a lumeno), nothing to calibrate";
  if (type == "calorin") return "a temperature sensor: no scans, nothing to calibrate";
  return {};
}

std::string DescribePeripheral(const json& record) {
  std::string line = Text(record, "device_type");
  if (line.empty()) line = "peripheral";
  line += " " + Text(record, "serial");
  if (const auto firmware = Text(record, "firmware_version"); !firmware.empty()) line += ", firmware " + firmware;
  if (record.is_object() && record.contains("battery")) {
    // The const operator[] needs an existing key, which the contains test above guarantees.
    const auto& battery = record["battery"];
    if (const auto level = Number(battery, "level")) {
      line += fmt::format(", battery {:.0f} %", *level);
      // Number found a level, so battery is known to be an object, which value() requires. A
      // missing is_charging reads as not charging.
      if (battery.value("is_charging", false)) line += " (charging)";
    }
  }
  if (const auto rssi = Number(record, "rssi")) line += fmt::format(", signal {:.0f} dBm", *rssi);
  // Every record carries the lumeno block; only a lumeno is calibrated, the others say what they do.
  const std::string type = Text(record, "device_type");
  // A lumeno without its own block falls through to the ability text, so no calibration state is
  // claimed for it. With the block but no is_calibrated key it reads as not calibrated.
  if (type == "lumeno" && record.contains("lumeno") && record["lumeno"].is_object()) {
    line += record["lumeno"].value("is_calibrated", false) ? ", calibrated" : ", not calibrated";
  } else if (const auto does = DeviceTypeAbility(type); !does.empty()) {
    line += ", " + does;
  }
  return line;
}

std::vector<std::string> DescribeConfiguration(const json& payload) {
  std::vector<std::string> lines;
  // Missing fields leave gaps in this line; the line itself is still printed, so the summary has
  // two lines for any payload.
  lines.push_back(fmt::format("service   version {}, listening on {}:{}", Text(payload, "version"),
                              Text(payload, "address"), Text(payload, "port")));
  std::string packages;
  if (payload.is_object() && payload.contains("serials") && payload["serials"].is_array()) {
    for (const auto& serial : payload["serials"]) {
      if (!packages.empty()) packages += ", ";
      packages += serial.is_string() ? serial.get<std::string>() : serial.dump();
    }
  }
  lines.push_back("packages  " + (packages.empty() ? std::string("none loaded") : packages));
  return lines;
}

std::vector<std::string> DescribeTethrin(const json& payload) {
  std::vector<std::string> lines;
  if (Text(payload, "status") != "connected") {
    lines.emplace_back("tethrin   not plugged in");
    return lines;
  }
  std::string line = "tethrin   connected on " + Text(payload, "tethrin_id");
  if (const auto firmware = Text(payload, "firwmare_version"); !firmware.empty()) line += ", firmware " + firmware;
  lines.push_back(std::move(line));
  // Text returned "connected" above, so the payload is an object from here on.
  const auto devices = payload.find("connected_devices");
  if (devices == payload.end() || !devices->is_array() || devices->empty()) {
    lines.emplace_back("          no peripherals connected");
  } else {
    for (const auto& device : *devices) lines.push_back("          " + DescribePeripheral(device));
  }
  return lines;
}

// The branch order matters: named events come first, then anything shaped like a reading, then any
// other object with its serial and calibration result.
std::string WatchLine(const Message& message, const std::string& time) {
  const std::string event = message.event();
  const json& payload = message.payload();
  std::string fields;
  if (event == "DiscoveredPeripheral") {
    fields = fmt::format("{} {}", Text(payload, "device_type"), Text(payload, "serial"));
    // Signal strength is added only when it came as a number.
    if (const auto rssi = Number(payload, "rssi")) fields += fmt::format(", signal {:.0f} dBm", *rssi);
  } else if (event == "DeviceConnected" && payload.is_object()) {
    fields = DescribePeripheral(payload);
  } else if (event == "DeviceDisconnected") {
    fields = Text(payload, "serial");
    if (const auto code = Text(payload, "disconnect_code"); !code.empty()) fields += " (reason " + code + ")";
  } else if (event == "GetTethrin" || event == "GETTETHRIN") {
    fields = Text(payload, "status");
    AppendField(fields, Text(payload, "tethrin_id"));
    if (const auto firmware = Text(payload, "firwmare_version"); !firmware.empty())
      AppendField(fields, "firmware " + firmware);
    if (payload.is_object() && payload.contains("connected_devices") && payload["connected_devices"].is_array())
      AppendField(fields, fmt::format("{} connected", payload["connected_devices"].size()));
  } else if (event == "GETCONFIGURATION") {
    fields = "version " + Text(payload, "version") + ", port " + Text(payload, "port");
  } else if (const auto scan = ScanFromPayload(payload); scan && !message.failed()) {
    // Reached by the payload's shape, whatever the event is called. A failed message skips this
    // branch even with a full curve, so its colours are not shown as a result.
    fields = fmt::format("{} {}  {}", scan->serial, scan->hex, LabText(*scan));
  } else if (payload.is_object()) {
    fields = Text(payload, "serial");
    AppendField(fields, Text(payload, "calibration_result"));
  }

  std::string line = time + "  " + (event.empty() ? std::string("(no event)") : event);
  if (!fields.empty()) line += "  " + fields;
  // The error goes last, after whatever fields were found, so a failed line still names the device
  // when the payload has its serial.
  if (message.failed()) line += "  ✗ " + DescribeError(message.errorCode());
  return line;
}

}  // namespace bridge::cli
