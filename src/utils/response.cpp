// The envelope's error form and the bound write.
#include "utils/response.h"

#include <cstdio>
#include <cstdlib>

namespace bridge::utils {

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
  sink_(*this);
}

}  // namespace bridge::utils
