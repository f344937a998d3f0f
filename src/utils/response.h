// Response: the envelope of every message to clients ("event", then "id" when the reply's command
// carried one, then "error_code" when set, then "payload" when present), and SocketResponse, a
// Response bound to the client broadcast.
#pragma once

#include <functional>
#include <memory>
#include <string>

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
  PayloadPtr Payload;

  // Stores the payload and returns this response.
  Response& With(PayloadPtr payload);
  template <class P, class... Args>
  Response& WithNew(Args&&... args) {
    return With(std::make_shared<P>(std::forward<Args>(args)...));
  }
  // Stores the error's text as the error code (a payload already present stays).
  Response& WithError(const base::Error& err);

  // The JSON text of the envelope, no trailing newline; empty text when a payload number is not
  // finite.
  std::string Bytes() const;

  // The typed payload, or null when the payload is of another type.
  template <class P>
  std::shared_ptr<const P> payloadAs() const {
    return std::dynamic_pointer_cast<const P>(Payload);
  }
};

Response NewErrorResponse(std::string event, const base::Error& err);

// Where encoded messages go: the client manager's broadcast. It takes the encoded line (without
// its newline) and returns once the manager has accepted it.
using Broadcast = std::function<void(std::string)>;

class SocketResponse : public Response {
 public:
  SocketResponse() = default;
  SocketResponse(std::string event, Broadcast sink) : Response(std::move(event)), sink_(std::move(sink)) {}
  // The reply to a command that carried the request id `id` (JSON text; empty for none).
  SocketResponse(std::string event, std::string id, Broadcast sink)
      : Response(std::move(event)), sink_(std::move(sink)) {
    Id = std::move(id);
  }

  // Hands Bytes() to the bound broadcast. An unbound response is a programming error: the process
  // stops with "socket is null".
  void Write() const;

 private:
  Broadcast sink_;
};

}  // namespace bridge::utils
