// SerialCommand: one adapter command on its way to the tethrin, with the test that recognises its
// reply and, optionally, the LED colour that is switched off once it completes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/led_color.h"
#include "utils/response.h"

namespace bridge::usbserial {

using Fields = std::vector<std::string>;

struct SerialCommand {
  // True when this reply (its fields; field 0 is the name) answers this command.
  std::function<bool(const Fields&)> IsResponseMatch;
  // Called with the reply's Response once claimed; Write() installs its own.
  std::function<void(const utils::Response&)> OnComplete;
  // The text sent, exactly as it goes on the wire.
  std::string command;
  // When set, the LED is switched off after the command completes.
  std::optional<utils::LedColor> LedColor;
};

}  // namespace bridge::usbserial
