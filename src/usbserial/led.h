// The LED commands: switching the tethrin's LED to a colour, and off.
#pragma once

#include "usbserial/serial_command.h"
#include "utils/led_color.h"

namespace bridge::usbserial {

// "RGBON,<r>,<g>,<b>,<checksum>$" with the colour's percentages; claimed by the reply "RGBON".
SerialCommand LedOn(const utils::LedColor& color);
// "RGBOFF$"; claimed by the reply "RGBOFF".
SerialCommand LedOff();

}  // namespace bridge::usbserial
