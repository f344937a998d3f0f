// The prepared adapter commands.
#include "usbserial/prepared_commands.h"

#include "usbserial/commands.h"

namespace bridge::usbserial {

// Builds adapter commands by pairing each text with the test that claims its reply. The test owns
// its copy of the name, so it outlives the call that made it; case matters, and "ver" does not
// match "VER".
std::function<bool(const Fields&)> ReplyNamed(std::string name) {
  return [name = std::move(name)](const Fields& fields) {
    // The empty check must come first, as an empty reply has no field 0.
    return !fields.empty() && fields[0] == name;
  };
}

namespace {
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

}  // namespace bridge::usbserial
