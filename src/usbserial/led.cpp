// The LED commands.
#include "usbserial/led.h"

#include "usbserial/commands.h"
#include "usbserial/prepared_commands.h"

namespace bridge::usbserial {

// Each builder pairs a command text with the reply name that claims its answer, so the two must be
// changed together.
SerialCommand LedOn(const utils::LedColor& color) {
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

}  // namespace bridge::usbserial
