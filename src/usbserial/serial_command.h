// SerialCommand: one adapter command on its way to the tethrin, with the tests that recognise its
// replies and, optionally, the LED colour that is switched off once it completes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/led_color.h"
#include "utils/response.h"

namespace bridge::usbserial {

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
  // The text sent, exactly as it goes on the wire.
  std::string command;
  // When set, the LED is switched off after the command completes (or times out).
  std::optional<utils::LedColor> LedColor;
};

}  // namespace bridge::usbserial
