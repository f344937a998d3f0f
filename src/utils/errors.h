// The wire error codes: every "error_code" a client can receive, under its declared name.
#pragma once

#include "base/error.h"

namespace bridge::utils {

using base::Error;

// Envelope and request decoding.
inline const Error ErrMalformedJSON{"ek-malformed-request"};
inline const Error ErrUnknownCommand{"ek-unknown-command"};
inline const Error ErrInvalidParameters{"ek-invalid-parameters"};
inline const Error ErrMaxConnections{"ek-max-connections"};
inline const Error ErrDeviceDisconnected{"ek-device-disconnected"};
inline const Error ErrNotImplemented{"ek-not-implemented"};
inline const Error ErrWhiteTileCalibration{"ek-failed-white-tile-calibration"};
inline const Error ErrGreenTileVerification{"ek-failed-green-verification"};
inline const Error ErrBlueTileVerification{"ek-failed-blue-verification"};

// Adapter link and peripherals.
inline const Error ErrBluetoothDeviceNotConnected{"ek-bluetooth-device-not-connected"};
inline const Error ErrCharacteristingMissing{"ek-characteristic-missing"};
inline const Error ErrServiceDiscovery{"ek-service-discovery-failed"};
inline const Error ErrConnectionAttemptTimedOut{"ek-connection-timed-out"};
inline const Error ErrConnectionLost{"ek-connection-lost"};
inline const Error ErrSerialDisconnected{"ek-serial-disconnected"};
inline const Error SerialPortClosed{"serial port closed"};

// Bounds of our own on the adapter link: no reply claimed a command in time, and the firmware
// kept answering a command with errors after its resends.
inline const Error ErrCommandTimedOut{"ek-command-timed-out"};
inline const Error ErrFirmwareError{"ek-firmware-error"};

// Scans and calibration: a serial without a device package loaded at start-up; a package whose
// models or reference data give no usable (finite, long enough) spectrum for the peripheral; a
// scan whose notification kept arriving without sense values.
inline const Error ErrNoDevicePackage{"ek-no-device-package"};
inline const Error ErrSpectrumComputation{"ek-spectrum-computation-failed"};
inline const Error ErrScanFailed{"ek-scan-failed"};

}  // namespace bridge::utils
