// The tethrin's serial protocol as the bridge speaks it: a command on its way (SerialCommand), the
// command texts byte for byte, the prepared commands, the LED commands, and reading numbers out of
// reply fields.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/led_color.h"
#include "utils/response.h"

namespace bridge::usbserial {

// SerialCommand: one adapter command on its way to the tethrin, with what it owes: the tests that
// recognise its replies (its answer, its acknowledgement, the reply that ends the tethrin's work
// on it), the link its replies name, and whether it carries an LED colour (the LED is switched off
// once it completes). Each builder below knows its command's rules; the engine reads them from
// the command.
using Fields = std::vector<std::string>;
using ReplyTest = std::function<bool(const Fields&)>;

struct SerialCommand {
  // True when this reply (its fields; field 0 is the name) answers this command.
  ReplyTest IsResponseMatch;
  // True when this reply shows that the tethrin has taken this very command (a write or read
  // acknowledgement naming the same characteristic). The tethrin has no request ids, so until
  // this reply has come no other reply is given to the command: a late answer to an earlier,
  // timed-out command of the same shape cannot complete it. Empty: the answer itself
  // acknowledges.
  ReplyTest IsAcknowledgement;
  // True when this reply ends the tethrin's work on this command, so the next one may be written
  // (a read's or a write's "BLE Procedure Complete", a disconnect's report of its own link).
  // Empty: its answer ends it (the tethrin's own queries, listings, the LED).
  ReplyTest IsRelease;
  // The link the command addresses, when its replies name it (reads, writes, listings,
  // disconnects, signal strength): replies of two links may pass each other on the way.
  std::optional<std::uint8_t> Link;
  // The text sent, exactly as it goes on the wire.
  std::string command;
  // Whether it carries an LED colour. The colour is never sent: a command that carries one is
  // followed by the LED-off command once it completes (or times out).
  bool LedColor = false;
};

// The texts of the commands written to the tethrin, byte for byte as they go on the wire. Commands
// with parameters end in the checksum over the bytes their parameters stand for.
std::string VersionText();           // "$VER$"
std::string StartDiscoveryText();    // "$BLESTARTDISCOVERY$"
std::string StopDiscoveryText();     // "$BLESTOPDISCOVERY$"
std::string CheckConnectionsText();  // "$BLECHECKCONNECTIONS$"

// "$BLECONNECT,<serial>,<checksum>$". The serial goes on the line exactly as given; the checksum
// covers the bytes it stands for in hex. A serial that is not clean hex (odd length, a stray
// character) still yields a command: the checksum then covers the whole leading bytes that do
// decode, and the tethrin, which checks the sum itself, answers with an error.
std::string ConnectText(std::string_view serial);

// Commands addressed to one link; the checksum covers the handle byte.
std::string DisconnectText(std::uint8_t handle);  // "$BLEDISCONNECT,0a,FFF6$"
std::string ListCharsText(std::uint8_t handle);   // "BLELISTCHARS,0a,FFF6$" (no leading "$")
std::string RssiText(std::uint8_t handle);        // "$BLECHECKRSSI,0a,FFF6$"

// "$BLECHARREAD,<handle>,<index>,<checksum>$"; the checksum covers the handle byte and the low
// byte of the index.
std::string CharReadText(std::uint8_t handle, unsigned index);

// "BLECHARWRITE,<handle>,<index>,<length>,<data>,<checksum>$" with the data bytes as "01,ab" (an
// empty field for no data). The checksum covers the handle byte, the low bytes of index and length
// and every data byte.
std::string CharWriteText(std::uint8_t handle, unsigned index, std::span<const std::uint8_t> data);

// "RGBON,<r>,<g>,<b>,<checksum>$" with the colour's percentages as space-padded two-wide hex
// (Purple gives "RGBON,3B, A,48,FF73$").
std::string LedOnText(const utils::LedColor& color);
std::string LedOffText();  // "RGBOFF$"

// The prepared adapter commands (version query, discovery start and stop, connection check) and
// the completion test they share: the reply's name is the expected one.
// A completion test: field 0 equals `name` exactly.
std::function<bool(const Fields&)> ReplyNamed(std::string name);
// The release of a characteristic read or write (and of a connect): "BLE Procedure Complete".
inline constexpr std::string_view kProcedureComplete = "BLE Procedure Complete";
// The report that a link has ended: "BLE DISCONNECTED,<handle>,<code>,<serial>,<checksum>".
inline constexpr std::string_view kDisconnected = "BLE DISCONNECTED";

SerialCommand TethrinVersion();        // "$VER$", claimed by "VER"
SerialCommand StartDiscovery();        // "$BLESTARTDISCOVERY$", claimed by "BLESTARTDISCOVERY"
SerialCommand StopDiscovery();         // "$BLESTOPDISCOVERY$", claimed by "BLESTOPDISCOVERY"
SerialCommand CheckConnectionsCommand();  // "$BLECHECKCONNECTIONS$", claimed by "BLECHECKCONNECTIONS"

// The LED commands: switching the tethrin's LED to a colour, and off.
// "RGBON,<r>,<g>,<b>,<checksum>$" with the colour's percentages; claimed by the reply "RGBON".
SerialCommand LedOn(const utils::LedColor& color);
// "RGBOFF$"; claimed by the reply "RGBOFF".
SerialCommand LedOff();

// Numbers in reply fields: hexadecimal and decimal texts as the tethrin writes them, read without
// throwing and without reading past the field.
// Hexadecimal digits only (either case), at least one, value within `max`; nothing otherwise.
std::optional<std::uint64_t> ParseHexNumber(std::string_view text, std::uint64_t max = UINT64_MAX);
// Decimal digits only, at least one, value within `max`; nothing otherwise.
std::optional<std::uint64_t> ParseDecimalNumber(std::string_view text,
                                                std::uint64_t max = UINT64_MAX);

}  // namespace bridge::usbserial
