// Response: the envelope of every message to clients ("event", then "id" when the reply's command
// carried one, then "error_code" when set, then "payload" when present), and SocketResponse, a
// Response bound to the client broadcast. The envelope is written as JSON at the client edge
// (handlers/response_json.h), where every payload kind is known.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "utils/payload.h"

namespace bridge::utils {

class Response {
 public:
  Response() = default;
  explicit Response(std::string event) : EventName(std::move(event)) {}

  std::string EventName;
  // The request id of the command this replies to, as JSON text (a string or an integer); empty
  // for a command without one and for every event.
  std::string Id;
  std::string ErrorCode;
  utils::Payload Payload;

  // Stores the payload and returns this response.
  Response& With(utils::Payload payload) {
    Payload = std::move(payload);
    return *this;
  }
  // Stores the error's text as the error code (a payload already present stays).
  Response& WithError(const base::Error& err) {
    ErrorCode = err.text();
    return *this;
  }

  bool HasPayload() const { return !std::holds_alternative<std::monostate>(Payload); }
};

Response NewErrorResponse(std::string event, const base::Error& err);

// Where a command's reply goes: the client manager's broadcast, which encodes it and returns once
// the manager has accepted the line.
using Broadcast = std::function<void(const Response&)>;

class SocketResponse : public Response {
 public:
  SocketResponse() = default;
  SocketResponse(std::string event, Broadcast sink) : Response(std::move(event)), sink_(std::move(sink)) {}
  // The reply to a command that carried the request id `id` (JSON text; empty for none).
  SocketResponse(std::string event, std::string id, Broadcast sink)
      : Response(std::move(event)), sink_(std::move(sink)) {
    Id = std::move(id);
  }

  // Hands the response to the bound broadcast. An unbound response is a programming error: the
  // process stops with "socket is null".
  void Write() const;

 private:
  Broadcast sink_;
};

}  // namespace bridge::utils
