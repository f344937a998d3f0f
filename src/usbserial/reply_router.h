// The reply router: the table from a reply's name to its handler, and the table of replies that
// release the write lock. Peripheral-level handlers are registered into the table at start-up.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "usbserial/serial_command.h"
#include "utils/response.h"

namespace bridge::usbserial {

class Device;

// Every reply handler: the device the reply came from and its fields (field 0 is the name), to a
// Response or nothing. Nothing ends the processing of that reply.
using routeFunc = std::function<std::optional<utils::Response>(Device&, const Fields&)>;

// The reply names the router knows (19). Names whose handlers live in the peripheral layer start
// with a placeholder that reports "no serial handler" until that layer registers its own.
class ReplyRouter {
 public:
  ReplyRouter();

  // Installs (or replaces) the handler of a reply name. Call before the monitor starts; the table
  // is read-only afterwards.
  void Register(const std::string& name, routeFunc handler);

  // Looks field 0 up and runs its handler. An unknown name prints, always,
  // "[WARNING]: no serial handler {NAME}" and yields nothing.
  std::optional<utils::Response> route(Device& device, const Fields& fields) const;

  bool Has(const std::string& name) const { return table_.count(name) > 0; }
  std::size_t Size() const { return table_.size(); }

 private:
  std::map<std::string, routeFunc, std::less<>> table_;
};

// commandUnlockRouter: whether a reply of this name releases the write lock.
bool ReleasesWriteLock(std::string_view name);

}  // namespace bridge::usbserial
