// Refreshing a connected peripheral's record (signal strength, heartbeat, battery, charging,
// firmware, lumeno scan counts and calibration values) and the decoders of the values it reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/asio.h"

#include "usbserial/adapter_protocol.h"
#include "usbserial/peripheral_registry.h"
#include "utils/response.h"

namespace bridge::usbserial {

class SerialLink;

// Runs the refresh sequence against the peripheral, in order, each step waiting for its reply;
// failures of single steps leave their fields unchanged and the sequence goes on. Only when the
// first step, the signal strength, fails does it stop there and return that error: the link is not
// answering (a record whose disconnection was never heard), and every further step would fail too.
// Likewise when the battery or charging read comes back without its data
// ("ek-bluetooth-device-not-connected"): the tethrin answers so for a link it no longer holds.
asio::awaitable<base::Error> RefreshDeviceInfo(SerialLink& link, BluetoothDevice& peripheral);
// "$BLECHECKRSSI,<handle>,<checksum>$", claimed by "BLECHECKRSSI" for that handle (written as the
// command wrote it). Built, not sent.
SerialCommand SignalStrengthCommand(std::uint8_t handle);
// Asks for the link's signal strength and waits for the acknowledgement (the value arrives in a
// later "RSSI" reply); the error when none came.
asio::awaitable<base::Error> RefreshSignalStrength(SerialLink& link, const BluetoothDevice& peripheral);

// Decoders of characteristic values (the bytes from the data offset on). A value shorter than its
// layout (for the 16-bit lists: less than one value) leaves the record unchanged.
void onBattery(BluetoothDevice& peripheral, std::span<const std::uint8_t> value);
void onStatusCharging(BluetoothDevice& peripheral, std::span<const std::uint8_t> value);
void onFirwmareVersion(BluetoothDevice& peripheral, std::span<const std::uint8_t> value);
void onLumenoScanCounts(BluetoothDevice& peripheral, std::span<const std::uint8_t> value);
void onLumenoCalibrationSenseValues(BluetoothDevice& peripheral, std::span<const std::uint8_t> value);
// Counts the scan and returns "Scan" with the sense values as a SenseValuePayload.
utils::Response onSpectralColorScan(BluetoothDevice& peripheral, std::span<const std::uint8_t> value);

// The battery arithmetic: volts (three decimals) and level from a raw reading.
Battery BatteryFromReading(std::uint32_t raw, bool spectral);
// The firmware text read as a decimal number (0 for anything else).
double FirmwareNumber(const std::string& version);

}  // namespace bridge::usbserial
