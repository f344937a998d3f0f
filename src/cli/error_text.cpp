/*
 * Turns the service's error codes into sentences for people, using one fixed table. ExplainError
 * looks a code up, and DescribeError builds on it by putting the explanation behind the code. The
 * functions keep no changing state, and the string views they return point at literals, so they
 * stay valid for the whole run.
 */
#include "cli/error_text.h"

#include <array>
#include <utility>

namespace bridge::cli {

std::string_view ExplainError(std::string_view code) {
  // The array size is spelled out, so an added entry does not compile until the 21 is raised.
  // Codes are compared whole and with their letter case; the last entry is a plain message rather
  // than an ek- code and is matched the same way.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTexts{{
      {"ek-malformed-request", "the service could not read the command (is it a different version?)"},
      {"ek-unknown-command", "the service does not know this command (is it an older version?)"},
      {"ek-invalid-parameters", "a parameter is missing or out of range (a serial is exactly 12 hex digits)"},
      {"ek-max-connections", "four peripherals are connected already (the tethrin's limit); disconnect one first"},
      {"ek-device-disconnected", "that peripheral is not connected"},
      {"ek-not-implemented", "only a lumeno is calibrated; a chromell or calorin needs no calibration"},
      {"ek-failed-white-tile-calibration",
       "the white tile reads more than 6.0 ΔE00 from its reference; clean the tile, place the lumeno flat on it "
       "and try again"},
      {"ek-failed-green-verification",
       "the green tile reads more than 1.0 ΔE00 from its reference; check the tile and try again"},
      {"ek-failed-blue-verification",
       "the blue tile reads more than 1.0 ΔE00 from its reference; check the tile and try again"},
      {"ek-no-device-package",
       "the service has no device package for this serial: only a lumeno with its package takes spectral scans "
       "(a chromell or calorin takes none; packages load at start-up)"},
      {"ek-spectrum-computation-failed", "the device package does not fit this peripheral, no spectrum came out"},
      {"ek-scan-failed", "the peripheral returned no measurement three times in a row"},
      {"ek-bluetooth-device-not-connected", "the peripheral is not connected (or no tethrin is plugged in)"},
      {"ek-characteristic-missing", "the peripheral cannot do this: only a lumeno takes spectral scans"},
      {"ek-service-discovery-failed", "the peripheral connected but listed no services; try again"},
      {"ek-connection-timed-out", "the link to the peripheral timed out (out of range or switched off?)"},
      {"ek-connection-lost", "the link to the peripheral ended"},
      {"ek-serial-disconnected", "the tethrin adapter was unplugged"},
      {"ek-command-timed-out", "the tethrin adapter did not answer in time"},
      {"ek-firmware-error", "the tethrin adapter kept rejecting the command"},
      {"serial port closed", "no tethrin adapter is plugged in"},
  }};
  // A linear search is enough for so few entries. If a code stood in the table twice, the first
  // text would win.
  for (const auto& [known, text] : kTexts) {
    if (known == code) return text;
  }
  return {};
}

std::string DescribeError(std::string_view code) {
  std::string text(code);
  // The colon is added only with an explanation: "ek-connection-lost" becomes "ek-connection-lost:
  // the link to the peripheral ended", while an unknown "ek-other" stays as it is.
  if (const auto why = ExplainError(code); !why.empty()) {
    text += ": ";
    text += why;
  }
  return text;
}

std::string_view MissingAdapterAdvice() {
  // Adjacent literals join into one text, so a literal that finishes an output line has to carry
  // the line break itself.
  return "The service has no tethrin adapter. Check that:\n"
         "  - its USB cable is plugged in (unplug it and plug it in again);\n"
         "  - the computer shows it as a serial port: on Windows in Device Manager under Ports (COM & LPT), its\n"
         "    USB-serial driver installed; on Linux as /dev/ttyUSB0 or similar;\n"
         "  - the service was started with the right -serial_port, if it was given one;\n"
         "  - on Linux, the service's user may open the port: it belongs to the port's group (tethrin with the\n"
         "    package's udev rule, often dialout otherwise).\n"
         "`tethrin-cli doctor` shows which ports the service saw and what each answered.\n";
}

}  // namespace bridge::cli
