// The web face on the web port: an HTTP request (the dashboard page, refusals) or a WebSocket
// client (a reader and a writer coroutine, as a line client); and the line port's short answer to
// an HTTP request. The only place that includes Boost.Beast besides the diagnostics endpoint (its
// headers are slow to compile).
#pragma once

#include <string>

#include "base/asio.h"

#include "network/client_host.h"
#include "network/connection_slots.h"

namespace bridge::network {

// Reads one request head from a new web-port connection, refuses a malformed one (400), admits it
// by Host and Origin and answers it: the dashboard for `GET /`, a WebSocket client for a `GET /`
// upgrade (it joins the host), 403/404/405 otherwise. Nothing a request carries is ever run. Runs
// as a task of `host`.
void ServeWeb(ClientHost& host, asio::ip::tcp::socket socket, ConnectionSlots::Place place);

// A line-port connection whose first bytes (`head`) are an HTTP request line: reads the rest of
// the head and answers with where the web face is (a redirect to it for `GET /`), then closes.
void AnswerMisdirectedHttp(ClientHost& host, asio::ip::tcp::socket socket, std::string head,
                           ConnectionSlots::Place place);

}  // namespace bridge::network
