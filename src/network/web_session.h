// The web faces of the client port: an HTTP request (the dashboard page, refusals) or a WebSocket
// client (a reader and a writer coroutine, as a line client), on a connection whose first bytes
// were an HTTP request line. The only place that includes Boost.Beast besides the diagnostics
// endpoint (its headers are slow to compile).
#pragma once

#include <string>

#include "base/asio.h"

#include "network/client_host.h"

namespace bridge::network {

// Reads one request head (`head` holds the bytes already read), admits it by Host and Origin and
// answers it: the dashboard for `GET /`, a WebSocket client for a `GET /` upgrade (it joins the
// host), 403/404/405 otherwise. Nothing a request carries is ever run. Runs as a task of `host`.
void ServeWeb(ClientHost& host, asio::ip::tcp::socket socket, std::string head);

}  // namespace bridge::network
