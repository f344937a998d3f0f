// LinkScanContext: the scan and calibration handlers' view of the running service (the package
// store and the peripherals behind the active tethrin), and the LED correction factor of a
// connected lumeno, computed when it connects or when a tethrin still holding it is plugged in.
#pragma once

#include "handlers/event_forwarding.h"
#include "handlers/scan_context.h"
#include "packagestore/package_store.h"
#include "usbserial/peripheral_registry.h"

namespace bridge::usbserial {
class SerialLink;
}

namespace bridge::handlers {

class LinkScanContext final : public ScanContext {
 public:
  // Both must outlive the context.
  LinkScanContext(usbserial::SerialLink& link, const packagestore::PackageStore& store)
      : link_(link), store_(store) {}

  bool HasPackage(const std::string& serial) const override;
  std::shared_ptr<const packagestore::FileInfo> Lookup(const std::string& serial) const override;
  std::optional<PeripheralSnapshot> FindConnectedDevice(const std::string& serial) const override;
  asio::awaitable<base::Result<utils::Response>> WriteCharacteristic(const PeripheralSnapshot& peripheral,
                                                                     usbserial::UUID uuid,
                                                                     std::vector<std::uint8_t> data,
                                                                     std::optional<utils::LedColor> led) override;
  asio::awaitable<base::Result<utils::Response>> ReadCharacteristic(std::string serial,
                                                                    usbserial::UUID uuid) override;
  bool StoreCalibration(const std::string& serial, std::vector<double> white,
                        std::vector<double> factor) override;
  base::Log& Log() override;

 private:
  usbserial::SerialLink& link_;
  const packagestore::PackageStore& store_;
};

// The scan-relevant fields of a record. An empty factor counts as none: only an empty prediction
// yields an empty factor, and multiplying by it would read past its end.
PeripheralSnapshot SnapshotForScan(const usbserial::BluetoothDevicePtr& peripheral);

// Computes the peripheral's LED correction factor from its stored white-tile readings and its
// package and stores it, replacing the earlier one. Does nothing without a package for its serial;
// without a usable factor (readings missing or not of the model's input size) none is kept, so
// scans fail until a calibration stores one, and a warning is printed.
void buildLumenoCorrectionFactor(const packagestore::PackageStore& store, base::Log& log,
                                 usbserial::BluetoothDevice& peripheral);

// The correction-factor steps of the event forwarding: every lumeno of a re-found list, and the
// peripheral of a "DeviceConnected" response. `store` and `log` must outlive the hooks.
ForwardingHooks CorrectionFactorHooks(const packagestore::PackageStore& store, base::Log& log);

}  // namespace bridge::handlers
