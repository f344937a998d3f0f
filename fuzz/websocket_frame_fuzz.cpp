// Fuzzes the WebSocket face's reading: arbitrary bytes from a client after a valid handshake, read
// by Beast's server stream with the face's settings (message bound, text only). Every message
// handed on must be within the bound and valid text; a binary message ends the connection with
// 1003 as the face does; nothing crashes, whatever the frames (masking, fragments, control
// frames, lengths, close codes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/asio.h"
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr std::size_t kMaxMessage = 4096;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  beast::test::stream client(io);
  websocket::stream<beast::test::stream> server(io);
  client.connect(server.next_layer());

  http::request<http::empty_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "localhost:9100");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  request.set(http::field::sec_websocket_version, "13");
  server.read_message_max(kMaxMessage);
  boost::system::error_code ec;
  server.accept(request, ec);
  check(!ec);

  client.append(std::string_view(reinterpret_cast<const char*>(data), size));
  client.close();  // the fuzz bytes are all the client sends
  for (int messages = 0; messages < 1000; ++messages) {
    beast::flat_buffer buffer;
    server.read(buffer, ec);
    if (ec) break;
    check(buffer.size() <= kMaxMessage);
    if (server.got_binary()) {
      server.close(websocket::close_code::unknown_data, ec);
      break;
    }
  }
  return 0;
}
