// Client: one accepted connection. Its first bytes decide its face: an HTTP request line hands the
// socket to the web face, anything else makes it a JSON-lines client. Its reader reassembles lines
// across reads and runs at most a fixed number of them at once (reading pauses beyond that); its
// writer sends the queued messages, several per write. The outgoing bound applies to what the
// kernel would not take. Used on the server's io thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/asio.h"

#include "network/client_host.h"
#include "network/first_bytes.h"
#include "network/peer.h"

namespace bridge::network {

class Client : public Peer, public std::enable_shared_from_this<Client> {
 public:
  Client(ClientHost& host, asio::ip::tcp::socket socket);

  void start() { readMore(); }
  // Queues a message; false when the queue is over its message or byte bound (the caller drops
  // this client). A message always fits an empty queue, so one large message drops nobody.
  bool enqueue(const std::shared_ptr<const std::string>& message) override;
  void close() override;

 private:
  void readMore();
  void onRead(const boost::system::error_code& ec, std::size_t n);
  void classify(std::size_t n);
  bool mayDeliver();
  void startDelivering();
  void scheduleWrite();
  void takeBytes(const char* data, std::size_t n);
  void endLine();
  void lineDone();
  void runPendingLines();
  bool overBound(std::size_t adding) const;
  void collectBuffers();
  std::size_t joinFront(std::span<char> into) const;
  void consume(std::size_t n);
  void flushNow();
  void writeFailed();
  void writeNext();

  ClientHost& host_;
  asio::ip::tcp::socket socket_;
  Face face_ = Face::Undecided;
  std::string head_;                 // the first bytes, kept until the face is known
  // Broadcasts go out only once the face is known to be lines, or the connection stayed silent
  // for the grace period (a listening client); until then they wait in the queue.
  bool delivering_ = false;
  std::chrono::steady_clock::time_point connected_;
  std::unique_ptr<asio::steady_timer> grace_;  // made only when a broadcast has to wait
  std::vector<char> buffer_;
  std::string partial_;              // bytes after the last newline, kept for the next read
  bool discarding_ = false;          // inside a line that went over the limit
  std::deque<std::string> pending_;  // complete lines waiting for a free slot
  std::size_t in_flight_ = 0;
  bool dispatching_ = false;         // inside runPendingLines (lines may finish while it starts them)
  bool reading_ = false;
  bool closed_ = false;
  std::deque<std::shared_ptr<const std::string>> outgoing_;
  std::size_t outgoing_bytes_ = 0;
  std::size_t front_offset_ = 0;     // bytes of the first queued message already sent
  bool writing_ = false;             // an async_write is under way
  bool broken_ = false;              // a write failed; leaving
  bool write_scheduled_ = false;     // a writeNext is posted
  std::vector<asio::const_buffer> write_buffers_;
};

}  // namespace bridge::network
