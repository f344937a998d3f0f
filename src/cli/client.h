// The client side of the service's line protocol: connect, send a command with a request id of our
// own, and read messages until one matches, within a deadline. Every client sees every message,
// so waiting always means skipping the lines that do not concern us: a reply is ours when it
// carries our id.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bridge::cli {

using Clock = std::chrono::steady_clock;

// One line from the service, parsed, with the line itself kept for --json output.
struct Message {
  nlohmann::json json;
  std::string raw;

  std::string event() const;
  // The error code, empty when the message reports success.
  std::string errorCode() const;
  bool failed() const { return !errorCode().empty(); }
  const nlohmann::json& payload() const;
  // payload.serial upper-cased (the service upper-cases serials), empty when there is none.
  std::string serial() const;
  // The request id of the command this replies to (an integer as its decimal text); empty for an
  // event, or a reply to a command that carried none.
  std::string id() const;
};

// The service could not be reached, or it went away while we were talking to it.
class ServiceUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class WaitStatus { matched, timed_out, closed, interrupted };

struct WaitResult {
  WaitStatus status;
  std::optional<Message> message;  // set when matched
};

class ProtocolClient {
 public:
  // Throws ServiceUnreachable when nothing accepts the connection within the timeout.
  ProtocolClient(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
  ~ProtocolClient();
  ProtocolClient(const ProtocolClient&) = delete;
  ProtocolClient& operator=(const ProtocolClient&) = delete;

  // Sends one command line with a request id of its own and returns that id: its reply is the
  // message whose id() it is. Throws ServiceUnreachable when the connection is gone.
  std::string send(const nlohmann::json& command);
  // Sends the command lines in one write, so the service reads them together (a line sent on its
  // own may be under way in the service before the next one arrives); their ids, in order.
  std::vector<std::string> sendAll(const std::vector<nlohmann::json>& commands);

  // Reads until `match` accepts a message or the deadline passes. `idle` runs about ten times a
  // second while nothing arrives (and after each skipped line); returning true from it ends the
  // wait as interrupted. Lines that are not JSON objects are skipped.
  WaitResult waitFor(const std::function<bool(const Message&)>& match, Clock::time_point deadline,
                     const std::function<bool()>& idle = {});

  // The next message, whatever it is.
  WaitResult next(Clock::time_point deadline, const std::function<bool()>& idle = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // Ids are this client's prefix and a count: another client's ids (another tethrin-cli, a
  // dashboard) never match ours.
  std::string id_prefix_;
  std::uint64_t next_id_ = 0;
};

// Upper-cases ASCII letters, as the service does with serials.
std::string UpperSerial(std::string serial);

}  // namespace bridge::cli
