// The wire error codes: every "error_code" a client can receive, as a number with its text in one
// table, and the errors under their declared names.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bridge::utils {

using base::Error;

enum class WireCode : int {
  // Envelope and request decoding.
  MalformedRequest = 1,
  UnknownCommand,
  InvalidParameters,
  MaxConnections,
  DeviceDisconnected,
  NotImplemented,
  WhiteTileCalibration,
  GreenTileVerification,
  BlueTileVerification,
  // Adapter link and peripherals.
  BluetoothDeviceNotConnected,
  CharacteristicMissing,
  ServiceDiscoveryFailed,
  ConnectionTimedOut,
  ConnectionLost,
  SerialDisconnected,
  SerialPortClosed,
  // Bounds of our own on the adapter link.
  CommandTimedOut,
  FirmwareError,
  // Scans and calibration.
  NoDevicePackage,
  SpectrumComputationFailed,
  ScanFailed,
  // The adapter's command queue is full.
  AdapterBusy,
};

// The text of each code, in the enum's order.
inline constexpr std::array<std::string_view, 22> kWireTexts = {
    "ek-malformed-request",
    "ek-unknown-command",
    "ek-invalid-parameters",
    "ek-max-connections",
    "ek-device-disconnected",
    "ek-not-implemented",
    "ek-failed-white-tile-calibration",
    "ek-failed-green-verification",
    "ek-failed-blue-verification",
    "ek-bluetooth-device-not-connected",
    "ek-characteristic-missing",
    "ek-service-discovery-failed",
    "ek-connection-timed-out",
    "ek-connection-lost",
    "ek-serial-disconnected",
    "serial port closed",
    "ek-command-timed-out",
    "ek-firmware-error",
    "ek-no-device-package",
    "ek-spectrum-computation-failed",
    "ek-scan-failed",
    "ek-adapter-busy",
};
static_assert(kWireTexts.size() == static_cast<std::size_t>(WireCode::AdapterBusy));

constexpr std::string_view WireText(WireCode code) {
  return kWireTexts[static_cast<std::size_t>(code) - 1];
}
inline Error WireError(WireCode code) {
  return Error(static_cast<int>(code), std::string(WireText(code)));
}

// Envelope and request decoding.
inline const Error ErrMalformedJSON = WireError(WireCode::MalformedRequest);
inline const Error ErrUnknownCommand = WireError(WireCode::UnknownCommand);
inline const Error ErrInvalidParameters = WireError(WireCode::InvalidParameters);
inline const Error ErrMaxConnections = WireError(WireCode::MaxConnections);
inline const Error ErrDeviceDisconnected = WireError(WireCode::DeviceDisconnected);
inline const Error ErrNotImplemented = WireError(WireCode::NotImplemented);
inline const Error ErrWhiteTileCalibration = WireError(WireCode::WhiteTileCalibration);
inline const Error ErrGreenTileVerification = WireError(WireCode::GreenTileVerification);
inline const Error ErrBlueTileVerification = WireError(WireCode::BlueTileVerification);

// Adapter link and peripherals.
inline const Error ErrBluetoothDeviceNotConnected = WireError(WireCode::BluetoothDeviceNotConnected);
inline const Error ErrCharacteristingMissing = WireError(WireCode::CharacteristicMissing);
inline const Error ErrServiceDiscovery = WireError(WireCode::ServiceDiscoveryFailed);
inline const Error ErrConnectionAttemptTimedOut = WireError(WireCode::ConnectionTimedOut);
inline const Error ErrConnectionLost = WireError(WireCode::ConnectionLost);
inline const Error ErrSerialDisconnected = WireError(WireCode::SerialDisconnected);
inline const Error SerialPortClosed = WireError(WireCode::SerialPortClosed);

// Bounds of our own on the adapter link: no reply claimed a command in time, and the firmware
// kept answering a command with errors after its resends.
inline const Error ErrCommandTimedOut = WireError(WireCode::CommandTimedOut);
inline const Error ErrFirmwareError = WireError(WireCode::FirmwareError);
// The adapter's command queue holds as many commands (or bytes) as it may: the command is not
// queued and not written.
inline const Error ErrAdapterBusy = WireError(WireCode::AdapterBusy);

// Scans and calibration: a serial without a device package loaded at start-up; a package whose
// models or reference data give no usable (finite, long enough) spectrum for the peripheral; a
// scan whose notification kept arriving without sense values.
inline const Error ErrNoDevicePackage = WireError(WireCode::NoDevicePackage);
inline const Error ErrSpectrumComputation = WireError(WireCode::SpectrumComputationFailed);
inline const Error ErrScanFailed = WireError(WireCode::ScanFailed);

}  // namespace bridge::utils
