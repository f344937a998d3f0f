// The tethrin's command texts and prepared commands, and the numbers in its replies.
#include "usbserial/adapter_protocol.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "utils/checksum.h"

namespace bridge::usbserial {

// Building the command texts of the tethrin.
namespace {

// Keeps the lowest eight bits: 300 (0x12C) becomes 0x2C.
std::uint8_t lowByte(std::size_t value) { return static_cast<std::uint8_t>(value & 0xFFu); }

std::string checkSumOf(std::span<const std::uint8_t> bytes) {
  return utils::CheckSumText(utils::NewCheckSum(bytes).Get());
}

// "<prefix><handle>,<checksum>$": the shape shared by the commands that name one link.
std::string handleCommand(std::string_view prefix, std::uint8_t handle) {
  // The sum runs over the raw handle byte, not over the two characters that spell it in the text.
  const std::array<std::uint8_t, 1> covered{handle};
  return fmt::format("{}{},{}$", prefix, utils::HandleText(handle), checkSumOf(covered));
}

}  // namespace

std::string VersionText() { return "$VER$"; }
std::string StartDiscoveryText() { return "$BLESTARTDISCOVERY$"; }
std::string StopDiscoveryText() { return "$BLESTOPDISCOVERY$"; }
std::string CheckConnectionsText() { return "$BLECHECKCONNECTIONS$"; }

std::string ConnectText(std::string_view serial) {
  return fmt::format("$BLECONNECT,{},{}$", serial, checkSumOf(utils::DecodeHexPrefix(serial)));
}

// The prefix brings its own trailing comma and, where the command has one, its leading "$";
// handleCommand adds neither.
std::string DisconnectText(std::uint8_t handle) { return handleCommand("$BLEDISCONNECT,", handle); }
std::string ListCharsText(std::uint8_t handle) { return handleCommand("BLELISTCHARS,", handle); }
std::string RssiText(std::uint8_t handle) { return handleCommand("$BLECHECKRSSI,", handle); }

std::string CharReadText(std::uint8_t handle, unsigned index) {
  // The text carries the whole index but the sum only its low byte, so indexes 0x01 and 0x101 on
  // one link share a checksum.
  const std::array<std::uint8_t, 2> covered{handle, lowByte(index)};
  return fmt::format("$BLECHARREAD,{},{},{}$", utils::HandleText(handle), utils::HexUpper(index),
                     checkSumOf(covered));
}

std::string CharWriteText(std::uint8_t handle, unsigned index, std::span<const std::uint8_t> data) {
  // The values are added one by one, in the order of the text's fields, which saves joining them
  // with `data` in a buffer first.
  utils::SerialCheckSum sum;
  sum.AddValue(handle);
  sum.AddValue(lowByte(index));
  sum.AddValue(lowByte(data.size()));
  sum.Add(data);
  // The length is written in hex without padding: 26 data bytes give "1A".
  return fmt::format("BLECHARWRITE,{},{},{},{},{}$", utils::HandleText(handle),
                     utils::HexUpper(index), fmt::format("{:X}", data.size()),
                     utils::AsSerialArgs(data), utils::CheckSumText(sum.Get()));
}

std::string LedOnText(const utils::LedColor& color) {
  // One set of values feeds both the text and the sum. For Purple, 3B + A + 48 is 8D in hex, and
  // the checksum FF73 is 10000 minus 8D.
  const std::array<std::uint8_t, 3> percent = color.Values();
  return fmt::format("RGBON,{},{},{},{}$", utils::Hex2Padded(percent[0]),
                     utils::Hex2Padded(percent[1]), utils::Hex2Padded(percent[2]),
                     checkSumOf(percent));
}

std::string LedOffText() { return "RGBOFF$"; }

// The prepared adapter commands.
std::function<bool(const Fields&)> ReplyNamed(std::string name) {
  // The closure owns its copy of the name, so the test may outlive the caller's string. A reply
  // without fields matches nothing.
  return [name = std::move(name)](const Fields& fields) {
    return !fields.empty() && fields[0] == name;
  };
}

namespace {
// IsAcknowledgement and LedColor stay empty: the matching reply is itself the acknowledgement, and
// no LED is switched off afterwards.
SerialCommand prepared(std::string text, std::string reply) {
  SerialCommand c;
  c.IsResponseMatch = ReplyNamed(std::move(reply));
  c.command = std::move(text);
  return c;
}
}  // namespace

SerialCommand TethrinVersion() { return prepared(VersionText(), "VER"); }
SerialCommand StartDiscovery() { return prepared(StartDiscoveryText(), "BLESTARTDISCOVERY"); }
SerialCommand StopDiscovery() { return prepared(StopDiscoveryText(), "BLESTOPDISCOVERY"); }
SerialCommand CheckConnectionsCommand() {
  return prepared(CheckConnectionsText(), "BLECHECKCONNECTIONS");
}

// The LED commands.
SerialCommand LedOn(const utils::LedColor& color) {
  // The command's own LedColor is left unset on purpose of its meaning: setting it would have the
  // LED switched off again as soon as this command completes.
  SerialCommand c;
  c.IsResponseMatch = ReplyNamed("RGBON");
  c.command = LedOnText(color);
  return c;
}

SerialCommand LedOff() {
  SerialCommand c;
  c.IsResponseMatch = ReplyNamed("RGBOFF");
  c.command = LedOffText();
  return c;
}

// Reading numbers out of reply fields.
namespace {

std::optional<std::uint64_t> parse(std::string_view text, int base, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // For an unsigned value from_chars accepts no sign, leading space or "0x". "0x1F" stops at the
  // "x", so `ptr` falls short of `end` and the text is refused.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // Overflow of 64 bits shows up in `ec`, the caller's limit in the last test: with `max` 255, hex
  // "FF" passes and "100" (256) does not.
  if (ec != std::errc() || ptr != end || value > max) return std::nullopt;
  return value;
}

}  // namespace

// Leading zeros are accepted: "0010" gives 16 here and 10 in ParseDecimalNumber.
std::optional<std::uint64_t> ParseHexNumber(std::string_view text, std::uint64_t max) {
  return parse(text, 16, max);
}

std::optional<std::uint64_t> ParseDecimalNumber(std::string_view text, std::uint64_t max) {
  return parse(text, 10, max);
}

}  // namespace bridge::usbserial
