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

// Finds a client's command by name in a constant table and runs its handler. Each row adapts one
// handler to one of two signatures with a captureless lambda, which picks what the handler needs
// out of the shared CommandServices. Knows and Execute use the same search, so they agree on what
// counts as a command. Execute then either runs a plain function to its end or hands the caller a
// coroutine to await.
struct CommandRow {
  std::string_view name;
  ImmediateHandler immediate;  // one of the two is set
  CommandHandler waiting;
};

// This helper and the next fill one pointer and null the other; Execute relies on that, since it
// tests only the immediate one.
constexpr CommandRow atOnce(std::string_view name, ImmediateHandler handler) { return {name, handler, nullptr}; }
constexpr CommandRow waits(std::string_view name, CommandHandler handler) { return {name, nullptr, handler}; }

// Every command a client can send, each with the services its handler takes.
constexpr CommandRow kCommands[] = {
    atOnce("GETCONFIGURATION",
           [](const Command&, utils::SocketResponse& r, CommandServices& s) {
             if (!s.configuration) s.configuration = ConfigurationTableOf(s.config, s.store.Serials());
             GetConfiguration(s.configuration, r);
           }),
    atOnce("GETDIAGNOSTICS",
           [](const Command&, utils::SocketResponse& r, CommandServices& s) {
             GetDiagnostics(s.facts, s.sources, s.link, s.store, r);
           }),
    waits("GETTETHRIN",
          [](const Command& c, utils::SocketResponse& r, CommandServices& s) { return GetTethrin(s.link, c, r); }),
    waits("STARTBLUETOOTHDISCOVERY",
          [](const Command& c, utils::SocketResponse& r, CommandServices& s) {
            return StartBluetoothDiscovery(s.link, c, r);
          }),
    waits("STOPBLUETOOTHDISCOVERY",
          [](const Command& c, utils::SocketResponse& r, CommandServices& s) {
            return StopBluetoothDiscovery(s.link, c, r);
          }),
    waits("CONNECT",
          [](const Command& c, utils::SocketResponse& r, CommandServices& s) { return Connect(s.link, c, r); }),
    waits("DISCONNECT",
          [](const Command& c, utils::SocketResponse& r, CommandServices& s) { return Disconnect(s.link, c, r); }),
    waits("SCAN", [](const Command& c, utils::SocketResponse& r, CommandServices& s) { return Scan(c, r, s.scans); }),
    waits("SETCALIBRATION",
          [](const Command& c, utils::SocketResponse& r, CommandServices& s) {
            return SetCalibrationScans(c, r, s.scans);
          }),
    waits("SHUTDOWN",
          [](const Command&, utils::SocketResponse&, CommandServices& s) { return ShutdownServer(s.link, s.exit); }),
};

// ASCII letters compared as the upper-cased name would be; names with other characters take the
// general upper-casing (a few letters outside ASCII upper-case into ASCII ones).
bool sameName(std::string_view name, std::string_view upper) {
  // Equal lengths are what make indexing the second name in the loop valid.
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Only the first name is folded, so the table's names must be upper-case: 's' (115) becomes
    // 115 - 97 + 65 = 83, which is 'S'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

bool ascii(std::string_view text) {
  for (const char c : text) {
    // The cast matters where char is signed: byte 0xC3 would otherwise be -61 and pass for ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

const CommandRow* find(std::string_view name) {
  const bool plain = ascii(name);
  // Kept as a local of the whole function because the key below may view it during the search.
  // Plain ASCII names skip the general upper-casing and are folded letter by letter in sameName.
  const std::string folded = plain ? std::string() : base::ToUpper(name);
  const std::string_view key = plain ? name : std::string_view(folded);
  for (const CommandRow& row : kCommands) {
    // The row belongs to the constant table, so the returned pointer stays valid after the search.
    if (sameName(key, row.name)) return &row;
  }
  return nullptr;
}

}  // namespace

bool Router::Knows(std::string_view name) { return find(name) != nullptr; }

std::optional<asio::awaitable<void>> Router::Execute(const Command& command,
                                                     utils::SocketResponse& response) const {
  const CommandRow* row = find(command.CommandName);
  if (row == nullptr) {
    response.WithError(utils::ErrUnknownCommand);
    response.Write();
    return std::nullopt;
  }
  if (row->immediate) {
    row->immediate(command, response, services_);
    return std::nullopt;
  }
  // The handler's body does not start until the returned coroutine is awaited. It works on
  // references to the command, the response and the services, so the caller must keep them alive
  // until it finishes.
  return row->waiting(command, response, services_);
}

}  // namespace bridge::handlers
