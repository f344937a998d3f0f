// ScanContext: what the scan and calibration handlers need from the rest of the service (the
// package store, the connected peripherals and their characteristics), behind one interface so
// the handlers stay plain sequential code and tests can run them against a fake peripheral.
#pragma once

#include "base/asio.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "packagestore/file_info.h"
#include "usbserial/device_type.h"
#include "utils/led_color.h"
#include "utils/response.h"

namespace bridge::usbserial {
class BluetoothDevice;
}

namespace bridge::handlers {

// A consistent copy of the fields of a connected peripheral's record that scanning reads.
struct PeripheralSnapshot {
  std::string Serial;
  usbserial::DeviceType Type;
  std::int64_t ScanCount = 0;
  // Absent until a factor has been computed; an empty computed factor still counts as present.
  std::optional<std::vector<double>> LedCorrectionFactor;
  std::vector<double> CalibrationSenseValues;
  // The record the copy was taken from, when the context has one: a write that follows the
  // lookup without a wait addresses it instead of looking the peripheral up again.
  std::shared_ptr<usbserial::BluetoothDevice> Record;
};

class ScanContext {
 public:
  virtual ~ScanContext() = default;

  // Whether a package for `serial` was loaded at start-up (the store's Serials).
  virtual bool HasPackage(const std::string& serial) const = 0;
  // The package for `serial`, or null.
  virtual std::shared_ptr<const packagestore::FileInfo> Lookup(const std::string& serial) const = 0;
  // The connected peripheral with that serial, or nothing. A task that waits afterwards looks it
  // up again.
  virtual std::optional<PeripheralSnapshot> FindConnectedDevice(const std::string& serial) const = 0;
  // Writes to a characteristic of `peripheral`, found with no wait since, and waits for the
  // response that completes the write.
  virtual asio::awaitable<base::Result<utils::Response>> WriteCharacteristic(const PeripheralSnapshot& peripheral,
                                                                             usbserial::UUID uuid,
                                                                             std::vector<std::uint8_t> data,
                                                                             std::optional<utils::LedColor> led) = 0;
  // Reads a characteristic; its decoder has updated the peripheral's record when this returns.
  virtual asio::awaitable<base::Result<utils::Response>> ReadCharacteristic(std::string serial,
                                                                            usbserial::UUID uuid) = 0;
  // Replaces the peripheral's stored white-tile values and its LED correction factor together;
  // false when the peripheral is no longer connected.
  virtual bool StoreCalibration(const std::string& serial, std::vector<double> white,
                                std::vector<double> factor) = 0;
  virtual base::Log& Log() = 0;
};

}  // namespace bridge::handlers
