// Command: one client line decoded as {"command": name, "parameters": raw JSON}, and Router, the
// table from upper-case command names to their handlers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/asio.h"

#include "base/error.h"
#include "utils/response.h"

namespace bridge::handlers {

struct Command {
  // The name exactly as the client wrote it (matched without regard to letter case).
  std::string CommandName;
  // The parameters' literal JSON text; empty when the key is absent.
  std::string Parameters;
  // The client's request id as its reply carries it back (JSON text: a string, or an integer in
  // decimal); empty when the command has none.
  std::string Id = {};
};

// The longest request id, in bytes of its text.
inline constexpr std::size_t kMaxIdBytes = 64;

// Decodes one client line. Fails unless the line is one JSON object (or null, which gives a command
// with an empty name) whose "command", when present, is text or null, and whose "id", when
// present, is null, text of at most kMaxIdBytes bytes, or an integer (within 64 bits).
base::Result<Command> DecodeCommand(std::string_view line);

// A command handler: a coroutine on the I/O thread that writes its own reply.
using Handler = std::function<asio::awaitable<void>(const Command&, utils::SocketResponse&)>;

class Router {
 public:
  // Registers the handler of an upper-case command name. Called before the server accepts clients.
  void Register(std::string upper_name, Handler handler);

  // Runs the command: its upper-cased name picks the handler, which writes its own reply; an unknown
  // name is answered with "ek-unknown-command" and no payload.
  asio::awaitable<void> Execute(const Command& command, utils::SocketResponse& response) const;

  bool Has(const std::string& upper_name) const { return table_.count(upper_name) > 0; }

 private:
  std::map<std::string, Handler> table_;
};

}  // namespace bridge::handlers
