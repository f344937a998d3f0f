// The texts of the commands written to the tethrin, byte for byte as they go on the wire. Commands
// with parameters end in the checksum over the bytes their parameters stand for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "utils/led_color.h"

namespace bridge::usbserial {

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

}  // namespace bridge::usbserial
