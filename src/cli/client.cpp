/*
 * Exchanges JSON objects with the service over one TCP connection, one object per line. Connecting
 * and reading are asynchronous operations that Impl drives for a limited time, so to the caller
 * they are blocking calls with a timeout. Received bytes collect in a buffer, from which waitFor
 * takes whole lines and offers each parsed object to the caller's match. The ids returned by send
 * and sendAll let that match recognise an answer.
 */
#include "cli/client.h"

#include <algorithm>
#include <cctype>
#include <random>

#include <fmt/format.h>

#include "base/asio.h"

#include "base/text.h"

namespace bridge::cli {
namespace {

std::string WebPortAnswer() {
  return "it answers in HTTP: that is the service's web port, for the dashboard (http://localhost:9101/ by "
         "default); tethrin-cli talks to its JSON lines port, 9100 unless -port says otherwise";
}

}  // namespace

std::string Message::event() const {
  // A missing or differently typed field gives an empty string; get would throw on another type.
  if (auto it = json.find("event"); it != json.end() && it->is_string()) return it->get<std::string>();
  return {};
}

std::string Message::errorCode() const {
  if (auto it = json.find("error_code"); it != json.end() && it->is_string()) return it->get<std::string>();
  return {};
}

const nlohmann::json& Message::payload() const {
  // The null value is static so that the returned reference stays valid. Callers must check the
  // type first, as serial does.
  static const nlohmann::json none;
  if (auto it = json.find("payload"); it != json.end()) return *it;
  return none;
}

std::string Message::serial() const {
  const auto& p = payload();
  if (!p.is_object()) return {};
  if (auto it = p.find("serial"); it != p.end() && it->is_string()) return UpperSerial(it->get<std::string>());
  return {};
}

std::string Message::id() const {
  const auto it = json.find("id");
  if (it == json.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // An integer id is turned into its digits, so 7 compares equal to "7".
  if (it->is_number_integer()) return it->dump();
  return {};
}

std::string UpperSerial(std::string serial) {
  return base::AsciiUpper(serial);
}

struct ProtocolClient::Impl {
  asio::io_context io;
  // The socket is built on io, so io must be declared first and destroyed last.
  asio::ip::tcp::socket socket{io};
  std::string buffer;
  bool closed = false;

  // Runs the io_context until the pending operation finished or the time is up; a pending
  // operation is then cancelled and allowed to complete.
  void runFor(std::chrono::milliseconds timeout) {
    // An io_context that ran out of work stays stopped, and without a restart the next run would
    // return at once.
    io.restart();
    io.run_for(timeout);
    // Still running means the time is up. The handlers refer to locals of the calling function, so
    // the cancelled operation must finish before this returns.
    if (!io.stopped()) {
      boost::system::error_code ignored;
      socket.cancel(ignored);
      io.restart();
      io.run();
    }
  }

  // Reads whatever arrives within the timeout into the buffer.
  void readSome(std::chrono::milliseconds timeout) {
    char chunk[16384];
    socket.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& ec, std::size_t n) {
      // An aborted read is just the timeout of runFor; any other error, end of stream included,
      // ends the connection.
      if (ec && ec != asio::error::operation_aborted) closed = true;
      buffer.append(chunk, n);
    });
    runFor(timeout);
  }

  std::optional<std::string> takeLine() {
    // An unfinished line stays in the buffer until a later read completes it.
    const auto nl = buffer.find('\n');
    if (nl == std::string::npos) return std::nullopt;
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
};

// The random prefix keeps the ids of separate clients apart, in the form "cli-0000002a-1".
ProtocolClient::ProtocolClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()), id_prefix_(fmt::format("cli-{:08x}-", std::random_device{}())) {
  const std::string where = host + ":" + std::to_string(port);
  boost::system::error_code ec;
  asio::ip::tcp::resolver resolver(impl_->io);
  // Resolving is synchronous; the timeout applies to the connect below, across all the endpoints
  // together.
  const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) throw ServiceUnreachable("cannot resolve " + host + ": " + ec.message());

  bool done = false;
  asio::async_connect(impl_->socket, endpoints, [&](const boost::system::error_code& e, const asio::ip::tcp::endpoint&) {
    ec = e;
    done = true;
  });
  impl_->runFor(timeout);
  if (!done || ec) {
    throw ServiceUnreachable("cannot connect to " + where + ": " +
                             (done ? ec.message() : std::string("no answer")));
  }
  impl_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

ProtocolClient::~ProtocolClient() = default;

std::string ProtocolClient::send(const nlohmann::json& command) {
  return sendAll(std::vector<nlohmann::json>{command}).front();
}

std::vector<std::string> ProtocolClient::sendAll(const std::vector<nlohmann::json>& commands) {
  std::string line;
  std::vector<std::string> ids;
  // Each command is copied, so the id is set without touching the caller's object. The lines go
  // out in one write, and the ids come back in the order of the commands.
  for (nlohmann::json command : commands) {
    ids.push_back(id_prefix_ + std::to_string(++next_id_));
    command["id"] = ids.back();
    line += command.dump() + "\n";
  }
  boost::system::error_code ec;
  asio::write(impl_->socket, asio::buffer(line), ec);
  if (ec) {
    impl_->closed = true;
    throw ServiceUnreachable("the service closed the connection: " + ec.message());
  }
  return ids;
}

// Messages that do not match are discarded, while lines behind the match stay buffered for the
// next call.
WaitResult ProtocolClient::waitFor(const std::function<bool(const Message&)>& match, Clock::time_point deadline,
                                   const std::function<bool()>& idle) {
  constexpr auto slice = std::chrono::milliseconds(100);
  for (;;) {
    // Buffered lines are used up before closed is looked at, so an answer that arrived just before
    // the connection ended is still delivered.
    while (auto line = impl_->takeLine()) {
      // An HTTP status line: this port is the service's web face, which never answers a command.
      if (line->starts_with("HTTP/1.")) throw ServiceUnreachable(WebPortAnswer());
      // Parsing without exceptions turns bad JSON into a value that is not an object, which is
      // skipped. Braces evaluate from left to right, so the line is parsed before it is moved.
      Message message{nlohmann::json::parse(*line, nullptr, false), std::move(*line)};
      if (message.json.is_object() && match(message)) return {WaitStatus::matched, std::move(message)};
      if (idle && idle()) return {WaitStatus::interrupted, std::nullopt};
    }
    if (impl_->closed) return {WaitStatus::closed, std::nullopt};
    if (idle && idle()) return {WaitStatus::interrupted, std::nullopt};
    const auto now = Clock::now();
    if (now >= deadline) return {WaitStatus::timed_out, std::nullopt};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast cuts 0.4 ms down to 0, and the added millisecond avoids spinning until the
    // deadline. The slice lets idle be asked about every 100 ms.
    impl_->readSome(std::min<std::chrono::milliseconds>(left + std::chrono::milliseconds(1), slice));
  }
}

WaitResult ProtocolClient::next(Clock::time_point deadline, const std::function<bool()>& idle) {
  return waitFor([](const Message&) { return true; }, deadline, idle);
}

}  // namespace bridge::cli
