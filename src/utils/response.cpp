// Envelope encoding.
#include "utils/response.h"

#include <cstdio>
#include <cstdlib>

namespace bridge::utils {

Response& Response::With(PayloadPtr payload) {
  Payload = std::move(payload);
  return *this;
}

Response& Response::WithError(const base::Error& err) {
  ErrorCode = err.text();
  return *this;
}

std::string Response::Bytes() const {
  json::Writer w;
  w.beginObject();
  w.key("event");
  w.string(EventName);
  if (!Id.empty()) {
    w.key("id");
    w.raw(Id);
  }
  if (!ErrorCode.empty()) {
    w.key("error_code");
    w.string(ErrorCode);
  }
  if (Payload) {
    w.key("payload");
    Payload->writeJson(w);
  }
  w.endObject();
  return w.take();
}

Response NewErrorResponse(std::string event, const base::Error& err) {
  Response r(std::move(event));
  r.WithError(err);
  return r;
}

void SocketResponse::Write() const {
  if (!sink_) {
    std::fputs("socket is null\n", stderr);
    std::abort();
  }
  sink_(Bytes());
}

}  // namespace bridge::utils
