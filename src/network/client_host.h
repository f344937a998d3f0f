// What a client connection needs of the server it belongs to: its limits, the log and counters,
// a way to run a line, the oversize answer, and leaving. Kept narrow so Client depends on these
// few calls only, not on the server's internals.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "network/counters.h"

namespace bridge::network {

class Client;

struct ServerLimits {
  std::size_t readBufferBytes = 16384;
  std::size_t maxLineBytes = std::size_t{1} << 20;    // longer lines are discarded and answered once
  std::size_t maxQueuedMessages = 4096;               // per client, before it is dropped
  std::size_t maxQueuedBytes = std::size_t{8} << 20;  // per client, before it is dropped
  std::size_t maxLinesInFlight = 64;                  // per client, before its reading pauses
  // After a failed accept (e.g. out of descriptors) the server waits this long before accepting
  // again, and reports such failures at most once per acceptErrorReportInterval.
  std::chrono::milliseconds acceptRetryDelay{100};
  std::chrono::milliseconds acceptErrorReportInterval{1000};
};

class ClientHost {
 public:
  virtual ~ClientHost() = default;

  virtual const ServerLimits& limits() const = 0;
  virtual base::Log& log() = 0;
  virtual Counters& counters() = 0;
  // Starts one line (without its newline) on the io thread; `done` runs there once it finished,
  // however it finished.
  virtual void runLine(std::string line, std::function<void()> done) = 0;
  // Answers a line that went over maxLineBytes (to everyone, as every reply).
  virtual void broadcastOversizeMessage() = 0;
  // The connection ended (read error or end of stream): forget and close it.
  virtual void leave(const std::shared_ptr<Client>& client) = 0;
};

}  // namespace bridge::network
