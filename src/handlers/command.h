// Command: one client line decoded once, {"command": name, "parameters": any JSON, "id": ...}. The
// command keeps the line's text and its parsed document, so a handler reads its parameters from
// the document the line was parsed into, and echoes them as the client wrote them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_reader.h"

namespace bridge::handlers {

// The longest request id, in bytes of its text.
inline constexpr std::size_t kMaxIdBytes = 64;

class Command {
 public:
  Command() = default;
  // A command named `name` whose parameters are the JSON text `parameters` (empty: none), as if a
  // client had sent them; parameters that do not parse read as parameters that do not decode.
  Command(std::string name, std::string parameters);
  // Its parameters point into the text it keeps: it stays where it was made.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Decodes one client line into this command. Fails unless the line is one JSON object (or null,
  // which gives a command with an empty name) whose "command", when present, is text or null, and
  // whose "id", when present, is null, text of at most kMaxIdBytes bytes, or an integer (within 64
  // bits).
  base::Error Decode(std::string line);

  // The name exactly as the client wrote it (matched without regard to letter case).
  std::string CommandName;
  // The client's request id as its reply carries it back (JSON text: a string, or an integer in
  // decimal); empty when the command has none.
  std::string Id;

  // The line as the client sent it (the parameters' text for a command made from parts).
  const std::string& Text() const { return text_; }
  // The parameters' literal JSON text; empty when the key is absent.
  std::string_view Parameters() const { return parameters_text_; }
  // The parameters as an object (null reads as an empty one); nothing when they are absent or are
  // another kind of value.
  const std::optional<json::ObjectReader>& ParametersObject() const { return parameters_; }

 private:
  void clear();

  std::string text_;
  std::optional<json::Document> document_;
  std::string_view parameters_text_;
  std::optional<json::ObjectReader> parameters_;
};

// Whether `line` decodes as a command (Command::Decode), without keeping it.
bool IsCommand(std::string_view line);

}  // namespace bridge::handlers
