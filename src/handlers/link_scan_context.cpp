// The scan context over the adapter link and the package store, and the LED correction factor.
#include "handlers/link_scan_context.h"

#include "handlers/scan.h"
#include "usbserial/characteristics_io.h"
#include "usbserial/connection.h"
#include "usbserial/serial_link.h"

namespace bridge::handlers {

// Serves the scan and calibration handlers from the package store and the peripheral records
// behind the link, holding nothing itself but the two references. A scan looks its peripheral up
// as a snapshot, writes the trigger through it, and looks it up again once the write has waited.
// The correction factor lives in the record: StoreCalibration and buildLumenoCorrectionFactor
// replace it, the latter through the two forwarding hooks, and SnapshotForScan copies it out, so a
// reading keeps to the factor its snapshot was taken with.
bool LinkScanContext::HasPackage(const std::string& serial) const { return store_.Holds(serial); }

std::shared_ptr<const packagestore::FileInfo> LinkScanContext::Lookup(const std::string& serial) const {
  return store_.Lookup(serial);
}

// An empty result means the link has no record for the serial; scanOnce answers that as not
// connected when it asks again after its write.
std::optional<PeripheralSnapshot> LinkScanContext::FindConnectedDevice(const std::string& serial) const {
  const usbserial::BluetoothDevicePtr peripheral = usbserial::FindConnectedDevice(link_, serial);
  if (!peripheral) return std::nullopt;
  return SnapshotForScan(peripheral);
}

// The snapshot and its record are read when the coroutine runs, so the caller must keep the
// snapshot alive until the await ends. The data is taken by value and moved on.
asio::awaitable<base::Result<utils::Response>> LinkScanContext::WriteCharacteristic(
    const PeripheralSnapshot& peripheral, usbserial::UUID uuid, std::vector<std::uint8_t> data,
    std::optional<utils::LedColor> led) {
  // A snapshot without a record can only name its peripheral, so the write goes by serial;
  // otherwise it goes to the very record the snapshot was taken from.
  if (!peripheral.Record) {
    co_return co_await usbserial::WriteCharacteristic(link_, peripheral.Serial, uuid, std::move(data), led);
  }
  co_return co_await usbserial::WriteCharacteristic(link_, *peripheral.Record, uuid, std::move(data), led);
}

asio::awaitable<base::Result<utils::Response>> LinkScanContext::ReadCharacteristic(std::string serial,
                                                                                   usbserial::UUID uuid) {
  co_return co_await usbserial::ReadCharacteristic(link_, std::move(serial), uuid);
}

bool LinkScanContext::StoreCalibration(const std::string& serial, std::vector<double> white,
                                       std::vector<double> factor) {
  // Looked up afresh because the values must land in the live record; a snapshot holds copies.
  // When the peripheral has gone, nothing is stored and the caller gets false.
  const usbserial::BluetoothDevicePtr peripheral = usbserial::FindConnectedDevice(link_, serial);
  if (!peripheral) return false;
  usbserial::LumenoInfo& lumeno = peripheral->State().LumenoInfo;
  // Both lists are replaced with no wait between them, so the record does not pair new readings
  // with an old factor.
  lumeno.CalibrationSenseValues = std::move(white);
  lumeno.LedCorrectionFactor = std::move(factor);
  return true;
}

base::Log& LinkScanContext::Log() { return link_.Log(); }

PeripheralSnapshot SnapshotForScan(const usbserial::BluetoothDevicePtr& peripheral) {
  const usbserial::BluetoothDeviceState& state = peripheral->State();
  PeripheralSnapshot snapshot;
  snapshot.Serial = peripheral->Serial();
  snapshot.Record = peripheral;
  snapshot.Type = state.DeviceType;
  snapshot.ScanCount = state.LumenoInfo.ScanCount;
  // An empty list leaves the optional unset, which MakeSpectrumReading passes to the model chain
  // as a null factor.
  if (!state.LumenoInfo.LedCorrectionFactor.empty()) {
    snapshot.LedCorrectionFactor = state.LumenoInfo.LedCorrectionFactor;
  }
  snapshot.CalibrationSenseValues = state.LumenoInfo.CalibrationSenseValues;
  return snapshot;
}

void buildLumenoCorrectionFactor(const packagestore::PackageStore& store, base::Log& log,
                                 usbserial::BluetoothDevice& peripheral) {
  const auto package = store.Lookup(peripheral.Serial());
  // Without a package the earlier factor stays as it is, whereas a failed computation below clears
  // it.
  if (!package) return;
  // Read, compute and store with no wait in between, against the readings the factor comes from,
  // so a factor of older readings can never replace one that a calibration has just stored.
  usbserial::LumenoInfo& lumeno = peripheral.State().LumenoInfo;
  // The prediction behind this runs without any factor, so repeating the step does not compound an
  // earlier correction. A white tile value of 90 against a prediction of 80 gives 1.125.
  auto factor = lumenoCorrectionFactor(*package, lumeno.CalibrationSenseValues);
  // Remembered here because the value is moved out of the result before the outcome is tested
  // again for the warning.
  const bool computed = factor.ok();
  // Without a usable factor none is kept: scans answer "ek-spectrum-computation-failed" until a
  // calibration stores one, rather than uncorrected numbers.
  lumeno.LedCorrectionFactor = computed ? std::move(factor).value() : std::vector<double>{};
  if (!computed) {
    log.always("[WARNING] no LED correction factor for {}: its package does not fit its readings\n",
               peripheral.Serial());
  }
}

ForwardingHooks CorrectionFactorHooks(const packagestore::PackageStore& store, base::Log& log) {
  ForwardingHooks hooks;
  hooks.tethrinAdopted = [&store, &log](const usbserial::BluetoothDevices& list) {
    for (const usbserial::BluetoothDevicePtr& peripheral : list) {
      // Null entries are skipped before the type is read, and peripherals of other types keep
      // their state untouched.
      if (peripheral && peripheral->DeviceType() == usbserial::LumenoType) {
        buildLumenoCorrectionFactor(store, log, *peripheral);
      }
    }
  };
  hooks.peripheralConnected = [&store, &log](usbserial::BluetoothDevice& peripheral) {
    buildLumenoCorrectionFactor(store, log, peripheral);
  };
  return hooks;
}

}  // namespace bridge::handlers
