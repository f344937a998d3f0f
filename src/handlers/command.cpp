// Command decoding and routing.
#include "handlers/command.h"

#include "base/json_reader.h"
#include "base/text.h"
#include "utils/errors.h"

namespace bridge::handlers {

// Decodes a JSON line into a Command and routes it by upper-cased name to its handler, which then
// owns the reply; only an unknown name is answered by the router itself.
base::Result<Command> DecodeCommand(std::string_view line) {
  auto object = json::ObjectReader::parse(line);
  if (!object.ok()) return object.error();
  Command command;
  if (!object->text("command", command.CommandName)) {
    return base::Error("\"command\" is not text");
  }
  // Kept as raw JSON for the handler to parse; a command without parameters still decodes.
  if (auto raw = object->raw("parameters")) command.Parameters = std::move(*raw);
  return command;
}

// Registering a name again replaces its earlier handler.
void Router::Register(std::string upper_name, Handler handler) {
  table_[std::move(upper_name)] = std::move(handler);
}

asio::awaitable<void> Router::Execute(const Command& command,
                                      utils::SocketResponse& response) const {
  const auto it = table_.find(base::ToUpper(command.CommandName));
  if (it == table_.end()) {
    response.WithError(utils::ErrUnknownCommand);
    response.Write();
    co_return;
  }
  co_await it->second(command, response);
}

}  // namespace bridge::handlers
