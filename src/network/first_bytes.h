// What a connection to the line port is, told from its first bytes. The line port speaks JSON
// lines only, yet a browser lets any web page send HTTP (and TLS handshakes, for https URLs) to
// it, and other programs probe local ports with their own protocols: none of that may ever be
// read as lines. A JSON line can only begin with a few bytes, so everything else is refused at
// once, and an HTTP request line is recognised to be answered with the web port's address.
#pragma once

#include <cstddef>
#include <string_view>

namespace bridge::network {

enum class Face {
  Undecided,  // the bytes so far could still begin an HTTP request line: wait for more
  Lines,      // can begin a JSON line: whitespace, '{', or another JSON value's first byte
  Http,       // an HTTP/1 request line: answered with where the web face is, then closed
  Refused,    // cannot begin a JSON line (a TLS record, an HTTP/2 preface, binary, other text)
};

// Looks at the first bytes of a connection. A request line is `METHOD SP target SP HTTP/`, its
// method an upper-case token, as every browser sends it; `PRI * ` begins the HTTP/2 preface,
// which is refused. Bytes that still look like the start of a request line after
// `maxUndecided` bytes count as HTTP. A decision never changes as more bytes arrive.
Face ClassifyFirstBytes(std::string_view bytes, std::size_t maxUndecided);

}  // namespace bridge::network
