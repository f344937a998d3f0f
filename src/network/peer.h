// Peer: one connection that receives broadcasts, whatever face it speaks (JSON lines or
// WebSocket). The server holds its clients through this narrow interface only.
#pragma once

#include <memory>
#include <string>

namespace bridge::network {

class Peer {
 public:
  virtual ~Peer() = default;
  // Queues one message (it ends with a newline); false when the peer's queue is over its message
  // or byte bound (the caller drops this peer). A message always fits an empty queue.
  virtual bool enqueue(const std::shared_ptr<const std::string>& message) = 0;
  virtual void close() = 0;
};

}  // namespace bridge::network
