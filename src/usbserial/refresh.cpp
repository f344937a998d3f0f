// The refresh sequence of a connected peripheral and the decoders of its characteristic values.
#include "usbserial/refresh.h"

#include <charconv>
#include <cmath>
#include <regex>

#include <fmt/format.h>

#include "usbserial/adapter_protocol.h"
#include "usbserial/characteristics_io.h"
#include "usbserial/serial_link.h"
#include "utils/checksum.h"
#include "utils/errors.h"

namespace bridge::usbserial {
namespace {

// A lumeno whose firmware is older than this keeps no scan counts or calibration values.
constexpr double kFirmwareThreshold = 60.23;
// Scans after the last calibration that a lumeno may take and still count as calibrated.
constexpr std::uint32_t kCalibrationWindow = 1000;

std::uint32_t littleEndian32(std::span<const std::uint8_t> v, std::size_t at) {
  return static_cast<std::uint32_t>(v[at]) | static_cast<std::uint32_t>(v[at + 1]) << 8 |
         static_cast<std::uint32_t>(v[at + 2]) << 16 | static_cast<std::uint32_t>(v[at + 3]) << 24;
}

// The value as big-endian 16-bit numbers; an odd last byte is dropped.
std::vector<double> bigEndian16(std::span<const std::uint8_t> v, double scale, double offset) {
  std::vector<double> out;
  out.reserve(v.size() / 2);
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
    const unsigned n = static_cast<unsigned>(v[i]) << 8 | v[i + 1];
    out.push_back(static_cast<double>(n) / scale + offset);
  }
  return out;
}

bool listsSpectralScan(const BluetoothDeviceState& s) { return s.HasCharacteristic(SpectralScanChar); }

}  // namespace

Battery BatteryFromReading(std::uint32_t raw, bool spectral) {
  // The order of the operations is part of the result: the level of 2200 on a plain peripheral
  // is 8, not 9, only because of where the floating-point rounding falls.
  const double f = spectral ? 2.06 : 2.0;
  double x = 3300.0 * static_cast<double>(raw);
  x = 0.000244140625 * x;
  x = f * x;
  x = x / 1000.0;
  x = 1000.0 * x;
  Battery b;
  b.Voltage = std::round(x) / 1000.0;
  const double full = 4.0;
  const double empty = spectral ? 3.85 : 3.5;
  if (b.Voltage >= full) {
    b.Level = 100;
  } else if (b.Voltage < empty) {
    b.Level = 0;
  } else if (spectral) {
    b.Level = static_cast<int>(std::floor(((b.Voltage - 3.85) / 0.15) * 100.0));
  } else {
    b.Level = static_cast<int>(std::floor(((b.Voltage - 3.5) * 2.0) * 100.0));
  }
  return b;
}

double FirmwareNumber(const std::string& version) {
  static const std::regex decimal("[0-9]+(\\.[0-9]*)?([eE][+-]?[0-9]+)?");
  if (!std::regex_match(version, decimal)) return 0;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(version.data(), version.data() + version.size(), value);
  if (ec != std::errc() || ptr != version.data() + version.size()) return 0;
  return value;
}

void onBattery(BluetoothDevice& peripheral, std::span<const std::uint8_t> value) {
  if (value.size() < 4) return;
  const std::uint32_t raw = littleEndian32(value, 0);
  BluetoothDeviceState& s = peripheral.State();
  const Battery b = BatteryFromReading(raw, listsSpectralScan(s));
  s.Battery.Voltage = b.Voltage;
  s.Battery.Level = b.Level;
}

void onStatusCharging(BluetoothDevice& peripheral, std::span<const std::uint8_t> value) {
  if (value.size() < 2) return;
  const std::uint8_t b0 = value[0];
  const std::uint8_t b1 = value[1];
  Battery& battery = peripheral.State().Battery;
  battery.IsCharging = b1 != 0;
  battery.IsChargeComplete = b1 >= 2 || (b1 == 1 && b0 != 0);
}

void onFirwmareVersion(BluetoothDevice& peripheral, std::span<const std::uint8_t> value) {
  if (value.size() < 2) return;
  peripheral.State().FirmwareVersion = fmt::format("{:02X}.{:02X}", value[0], value[1]);
}

void onLumenoScanCounts(BluetoothDevice& peripheral, std::span<const std::uint8_t> value) {
  if (value.size() < 8) return;
  LumenoInfo& lumeno = peripheral.State().LumenoInfo;
  lumeno.ScanCount = littleEndian32(value, 0);
  lumeno.LastCalibrationScanCount = littleEndian32(value, 4);
}

void onLumenoCalibrationSenseValues(BluetoothDevice& peripheral,
                                    std::span<const std::uint8_t> value) {
  // Without one whole value there is nothing to replace the stored readings with.
  if (value.size() < 2) return;
  peripheral.State().LumenoInfo.CalibrationSenseValues = bigEndian16(value, 65535.0, 0.2);
}

utils::Response onSpectralColorScan(BluetoothDevice& peripheral, std::span<const std::uint8_t> value) {
  std::vector<double> values = bigEndian16(value, 65535.0, 0.0);
  ++peripheral.State().LumenoInfo.ScanCount;
  utils::Response response("Scan");
  response.With(utils::SenseValuePayload{std::move(values)});
  return response;
}

SerialCommand SignalStrengthCommand(std::uint8_t handle) {
  SerialCommand command;
  command.command = RssiText(handle);
  command.IsResponseMatch = [text = utils::HandleText(handle)](const Fields& f) {
    return f.size() >= 2 && f[0] == "BLECHECKRSSI" && f[1] == text;
  };
  command.Link = handle;
  return command;
}

asio::awaitable<base::Error> RefreshSignalStrength(SerialLink& link, const BluetoothDevice& peripheral) {
  base::Result<utils::Response> answer = co_await link.Write(SignalStrengthCommand(peripheral.ConnectionHandle()));
  if (!answer.ok()) co_return answer.error();
  co_return base::Error{};
}

namespace {

// A read the tethrin finished without its data, or of a record that has gone meanwhile: the link
// is not there, and the rest of the refresh would describe nothing.
bool linkGone(const base::Result<utils::Response>& read) {
  return !read.ok() && read.error() == utils::ErrBluetoothDeviceNotConnected;
}

// Steps 7 to 10 of a refresh: scan counts and calibration state of a lumeno.
asio::awaitable<void> refreshLumeno(SerialLink& link, BluetoothDevice& peripheral) {
  base::Log& log = link.Log();
  const std::string& serial = peripheral.Serial();
  if (!(FirmwareNumber(peripheral.FirmwareVersion()) >= kFirmwareThreshold)) {
    // Older firmware keeps no counts: such a lumeno is taken as calibrated.
    peripheral.State().LumenoInfo.IsCalibrated = true;
    co_return;
  }
  (void)co_await ReadCharacteristic(link, serial, LumenoScanCounts);
  log.always("[BLUETOOTH] refreshed lumeno scan counts");
  if (peripheral.LumenoInfo().CalibrationSenseValues.empty()) {
    (void)co_await ReadCharacteristic(link, serial, CalibrationSenseValuesChar);
    log.verboseLine("[BLUETOOTH] refreshed calibration sense values serial: {}", serial);
  }
  LumenoInfo& l = peripheral.State().LumenoInfo;
  // Counts are unsigned; a calibration count above the total means no scans since.
  l.IsCalibrated = l.ScanCount <= l.LastCalibrationScanCount ||
                   l.ScanCount - l.LastCalibrationScanCount <= kCalibrationWindow;
}

}  // namespace

asio::awaitable<base::Error> RefreshDeviceInfo(SerialLink& link, BluetoothDevice& peripheral) {
  base::Log& log = link.Log();
  const std::string& serial = peripheral.Serial();
  peripheral.State().UpdatedAt = std::chrono::system_clock::now();

  // The first round trip shows whether the link is there at all: without it the remaining
  // steps could only fail one after the other.
  if (base::Error err = co_await RefreshSignalStrength(link, peripheral)) co_return err;
  log.verboseLine("[BLUETOOTH] refreshed signal strength serial: {}", serial);

  // Named first: g++ 12 cannot take a braced list into a co_await call.
  std::vector<std::uint8_t> heartbeat{0x01};
  (void)co_await WriteCharacteristic(link, serial, ConnectionConfirmChar, std::move(heartbeat),
                                     utils::Blue);
  log.verboseLine("[BLUETOOTH] connection heartbeat serial: {}", serial);

  if (auto r = co_await ReadCharacteristic(link, serial, BatteryChar); linkGone(r)) co_return r.error();
  if (auto r = co_await ReadCharacteristic(link, serial, StatusCharginChar); linkGone(r)) {
    co_return r.error();
  }
  log.verboseLine("[BLUETOOTH] battery serial: {}", serial);

  if (peripheral.FirmwareVersion().empty()) {
    (void)co_await ReadCharacteristic(link, serial, FirmwareVersionChar);
    log.verboseLine("[BLUETOOTH] refreshed firmware serial: {}", serial);
  }
  if (peripheral.DeviceType() != LumenoType) co_return base::Error{};
  co_await refreshLumeno(link, peripheral);
  co_return base::Error{};
}

}  // namespace bridge::usbserial
