// The reply router: the table from a reply's name to its handler, and the table of replies that
// free the wire for the next command. Peripheral-level handlers are registered into the table at start-up.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/asio.h"

#include "usbserial/adapter_protocol.h"
#include "utils/response.h"

namespace bridge::usbserial {

class Device;

// Every reply handler: the device the reply came from and its fields (field 0 is the name), to a
// Response or nothing. Nothing ends the processing of that reply.
using routeFunc = std::function<std::optional<utils::Response>(Device&, const Fields&)>;

// What routing one reply gave: a response now, or one that needs round trips of its own first (a
// newly listed peripheral is refreshed before it is reported). The engine runs `later` as a task
// of its own, so the replies of those round trips keep flowing meanwhile.
struct Routed {
  std::optional<utils::Response> response;
  std::function<asio::awaitable<std::optional<utils::Response>>()> later;
};
using followFunc = std::function<Routed(Device&, const Fields&)>;

// The reply names the router knows (19). Names whose handlers live in the peripheral layer start
// with a placeholder that reports "no serial handler" until that layer registers its own.
class ReplyRouter {
 public:
  ReplyRouter();

  // Installs (or replaces) the handler of a reply name. Call before the monitor starts; the table
  // is read-only afterwards.
  void Register(const std::string& name, routeFunc handler);
  // Installs a handler whose response may come after round trips of its own.
  void RegisterWithFollowUp(const std::string& name, followFunc handler);

  // Looks field 0 up and runs its handler. An unknown name prints, always,
  // "[WARNING]: no serial handler {NAME}" and yields nothing.
  Routed route(Device& device, const Fields& fields) const;

  bool Has(const std::string& name) const { return table_.count(name) > 0; }
  std::size_t Size() const { return table_.size(); }

 private:
  std::map<std::string, followFunc, std::less<>> table_;
};

// commandUnlockRouter: whether a reply of this name ends the tethrin's work on some command, so
// that the next one may be written.
bool ReleasesWire(std::string_view name);
// Whether the reply `name` ends the tethrin's work on the command written as `command_text`: a
// command whose own reply releases is ended only by that reply; characteristic reads and writes by
// "BLE Procedure Complete"; a disconnect by "BLE DISCONNECTED"; a connect by either of those.
// Commands the table does not know are ended by any releasing reply.
bool ReleasesCommand(std::string_view command_text, std::string_view name);

}  // namespace bridge::usbserial
