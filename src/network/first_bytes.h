// Which face of the client port a connection speaks, told from its first bytes. A browser lets
// any web page send HTTP to a local port, so a connection whose first line is an HTTP request line
// must never be read as JSON lines: its body would run as commands.
#pragma once

#include <cstddef>
#include <string_view>

namespace bridge::network {

enum class Face {
  Undecided,  // the bytes so far could still begin a request line: wait for more
  Lines,      // JSON lines (no HTTP request line can start with these bytes)
  Http,       // an HTTP request line (HTTP or a WebSocket handshake)
};

// Looks at the first bytes of a connection. A request line is `token SP target SP HTTP/`, as
// every browser sends it. Bytes that still look like the start of one after `maxUndecided` bytes
// count as HTTP: such a connection is refused rather than ever read as lines.
Face ClassifyFirstBytes(std::string_view bytes, std::size_t maxUndecided);

}  // namespace bridge::network
