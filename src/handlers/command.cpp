// Command decoding.
#include "handlers/command.h"

#include <fmt/format.h>

#include "base/json_writer.h"

namespace bridge::handlers {
namespace {

// The id as the reply writes it: a string re-encoded by the envelope's rules, an integer in its
// plain decimal form (so "-0" comes back as 0). The members named "id" apply in order, as every
// key does, a null one leaving the id as it was.
base::Error decodeId(const json::ObjectReader& object, std::string& id) {
  base::Error err;
  object.forEachMember([&](std::string_view key, json::Value value) {
    if (!json::equalFold(key, "id") || value.isNull()) return true;
    std::string text;
    std::int64_t number = 0;
    if (value.text(text) && text.size() <= kMaxIdBytes) {
      json::Writer w;
      w.string(text);
      id = w.take();
    } else if (value.integer(number)) {
      id = fmt::format("{}", number);
    } else {
      err = base::Error(fmt::format("\"id\" is not text of at most {} bytes or an integer", kMaxIdBytes));
      return false;
    }
    return true;
  });
  return err;
}

}  // namespace

Command::Command(std::string name, std::string parameters) : CommandName(std::move(name)) {
  text_ = std::move(parameters);
  if (text_.empty()) return;
  parameters_text_ = text_;
  auto doc = json::Document::parse(text_, json::Strings::Lenient);
  if (!doc.ok()) return;
  document_.emplace(std::move(doc).value());
  parameters_ = json::ObjectReader::of(document_->root());
}

void Command::clear() {
  CommandName.clear();
  Id.clear();
  parameters_.reset();
  parameters_text_ = {};
  document_.reset();
  text_.clear();
}

base::Error Command::Decode(std::string line) {
  clear();
  text_ = std::move(line);
  auto doc = json::Document::parse(text_, json::Strings::Lenient);
  if (!doc.ok()) return doc.error();
  document_.emplace(std::move(doc).value());
  const std::optional<json::ObjectReader> object = json::ObjectReader::of(document_->root());
  if (!object) return base::Error("cannot decode a JSON value other than an object");
  if (!object->text("command", CommandName)) return base::Error("\"command\" is not text");
  std::optional<json::Value> parameters;
  object->forEachMember([&](std::string_view key, json::Value value) {
    if (json::equalFold(key, "parameters")) parameters = value;  // the last one, null included
    return true;
  });
  if (parameters) {
    parameters_text_ = parameters->raw();
    parameters_ = json::ObjectReader::of(*parameters);
  }
  return decodeId(*object, Id);
}

bool IsCommand(std::string_view line) {
  Command command;
  return !command.Decode(std::string(line));
}

}  // namespace bridge::handlers
