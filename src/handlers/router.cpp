// The table of client commands.
#include "handlers/router.h"

#include "base/text.h"
#include "handlers/adapter_commands.h"
#include "handlers/calibration.h"
#include "handlers/get_configuration.h"
#include "handlers/scan.h"
#include "utils/errors.h"

namespace bridge::handlers {
namespace {

struct CommandRow {
  std::string_view name;
  CommandHandler handler;
};

// Every command a client can send, each with the services its handler takes.
constexpr CommandRow kCommands[] = {
    {"GETCONFIGURATION",
     [](const Command&, utils::SocketResponse& r, CommandServices& s) -> asio::awaitable<void> {
       GetConfiguration(s.config, s.store.Serials(), r);
       co_return;
     }},
    {"GETDIAGNOSTICS",
     [](const Command&, utils::SocketResponse& r, CommandServices& s) -> asio::awaitable<void> {
       GetDiagnostics(s.facts, s.sources, s.link, s.store, r);
       co_return;
     }},
    {"GETTETHRIN",
     [](const Command& c, utils::SocketResponse& r, CommandServices& s) { return GetTethrin(s.link, c, r); }},
    {"STARTBLUETOOTHDISCOVERY",
     [](const Command& c, utils::SocketResponse& r, CommandServices& s) {
       return StartBluetoothDiscovery(s.link, c, r);
     }},
    {"STOPBLUETOOTHDISCOVERY",
     [](const Command& c, utils::SocketResponse& r, CommandServices& s) {
       return StopBluetoothDiscovery(s.link, c, r);
     }},
    {"CONNECT", [](const Command& c, utils::SocketResponse& r, CommandServices& s) { return Connect(s.link, c, r); }},
    {"DISCONNECT",
     [](const Command& c, utils::SocketResponse& r, CommandServices& s) { return Disconnect(s.link, c, r); }},
    {"SCAN", [](const Command& c, utils::SocketResponse& r, CommandServices& s) { return Scan(c, r, s.scans); }},
    {"SETCALIBRATION",
     [](const Command& c, utils::SocketResponse& r, CommandServices& s) {
       return SetCalibrationScans(c, r, s.scans);
     }},
    {"SHUTDOWN",
     [](const Command&, utils::SocketResponse&, CommandServices& s) { return ShutdownServer(s.link, s.exit); }},
};

// ASCII letters compared as the upper-cased name would be; names with other characters take the
// general upper-casing (a few letters outside ASCII upper-case into ASCII ones).
bool sameName(std::string_view name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

bool ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

CommandHandler Router::Find(std::string_view name) {
  const std::string folded = ascii(name) ? std::string() : base::ToUpper(name);
  const std::string_view key = ascii(name) ? name : std::string_view(folded);
  for (const CommandRow& row : kCommands) {
    if (sameName(key, row.name)) return row.handler;
  }
  return nullptr;
}

asio::awaitable<void> Router::Execute(const Command& command, utils::SocketResponse& response) const {
  const CommandHandler handler = Find(command.CommandName);
  if (handler == nullptr) {
    response.WithError(utils::ErrUnknownCommand);
    response.Write();
    co_return;
  }
  co_await handler(command, response, services_);
}

}  // namespace bridge::handlers
