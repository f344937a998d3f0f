// Who may use the HTTP and WebSocket faces of the client port. Against DNS rebinding the Host
// header must name a loopback host; against cross-site WebSocket hijacking a browser's Origin
// must be the service's own or one the user listed. A request without Origin does not come from
// a web page (browsers always send it on WebSocket handshakes and on cross-origin requests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::network {

struct AdmissionRules {
  std::uint16_t port = 0;                   // the client port: the service's own origins use it
  std::vector<std::string> allowedOrigins;  // compared exactly, as browsers serialise origins
};

// Nothing when admitted; otherwise a short reason for the log. `host` and `origin` are the header
// values, absent when the request has no such header.
std::optional<std::string> AdmissionRefusal(const AdmissionRules& rules,
                                            std::optional<std::string_view> host,
                                            std::optional<std::string_view> origin);

}  // namespace bridge::network
