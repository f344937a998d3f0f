// Command decoding and routing.
#include "handlers/command.h"

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "utils/errors.h"

namespace bridge::handlers {
namespace {

// The id as the reply writes it: a string re-encoded by the envelope's rules, an integer in its
// plain decimal form (so "-0" comes back as 0). The members named "id" apply in order, as every
// key does, a null one leaving the id as it was.
base::Error decodeId(const json::ObjectReader& object, std::string& id) {
  for (const auto& member : object.members()) {
    if (!json::equalFold(member.key, "id")) continue;
    auto doc = json::Document::parse(member.raw, json::Strings::Lenient);
    if (!doc.ok()) return doc.error();
    const json::Value value = doc->root();
    std::string text;
    std::int64_t number = 0;
    if (value.isNull()) continue;
    if (value.text(text) && text.size() <= kMaxIdBytes) {
      json::Writer w;
      w.string(text);
      id = w.take();
    } else if (value.integer(number)) {
      id = fmt::format("{}", number);
    } else {
      return base::Error(fmt::format("\"id\" is not text of at most {} bytes or an integer", kMaxIdBytes));
    }
  }
  return {};
}

}  // namespace

base::Result<Command> DecodeCommand(std::string_view line) {
  auto object = json::ObjectReader::parse(line);
  if (!object.ok()) return object.error();
  Command command;
  if (!object->text("command", command.CommandName)) {
    return base::Error("\"command\" is not text");
  }
  if (auto raw = object->raw("parameters")) command.Parameters = std::move(*raw);
  if (auto err = decodeId(*object, command.Id)) return err;
  return command;
}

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
