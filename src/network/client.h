// Client: one connection to the line port, as two coroutines on the server's io thread. The
// reader reads the first bytes, which decide what it is: bytes that can begin a JSON line make it
// a JSON-lines client, whose lines it reassembles across reads and runs, at most a fixed number at
// once (it stops reading while all are taken); an HTTP request line is answered with where the
// web face is; anything else is closed. Until its first command a connection is not a client: a
// first line that is not one is answered to it alone and closes it, and one that sent bytes but
// no command within the undecided deadline is closed. The writer sleeps on a signal while it has
// nothing to send, and sends the queued messages, several per write. The outgoing bound applies
// to what the kernel would not take. Used on the server's io thread only: no locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/asio.h"

#include "base/signal.h"
#include "network/client_host.h"
#include "network/first_bytes.h"
#include "network/line_cancels.h"
#include "network/peer.h"

namespace bridge::network {

class Client : public Peer, public std::enable_shared_from_this<Client> {
 public:
  Client(ClientHost& host, asio::ip::tcp::socket socket, ConnectionSlots::Place place);

  // Starts the reader and the writer; each holds the client until it ends.
  void start();
  // Queues a message; false when the queue is over its message or byte bound (the caller drops
  // this client). A message always fits an empty queue, so one large message drops nobody.
  bool enqueue(const std::shared_ptr<const std::string>& message) override;
  // Closes the socket and ends both coroutines (a write under way ends aborted). Lines still
  // running finish on their own; their replies go nowhere.
  void close() override;

 private:
  asio::awaitable<void> reader(std::shared_ptr<Client> self);
  asio::awaitable<bool> readFace();
  asio::awaitable<std::size_t> readSome();
  bool refuseFace();
  asio::awaitable<void> runPendingLines();
  bool admitFirstLine(const std::string& line);
  asio::awaitable<void> waitForSlot();
  void takeBytes(const char* data, std::size_t n);
  void endLine();
  void lineDone();
  void oversizeLine();

  // Not a client yet: the undecided deadline, eviction, and the way out for junk.
  void markUndecided();
  void deadlinePassed();
  void closeUndecided();
  void finish(const std::string& reason);
  std::string peerAddress() const;

  asio::awaitable<void> writer(std::shared_ptr<Client> self);
  asio::awaitable<void> waitForWork();
  bool mayDeliver();
  bool overBound(std::size_t adding) const;
  void collectBuffers();
  std::size_t joinFront(std::span<char> into) const;
  void consume(std::size_t n);
  void flushNow();
  void writeFailed();

  ClientHost& host_;
  const std::uint64_t connection_ = host_.newConnection();
  asio::ip::tcp::socket socket_;
  ConnectionSlots::Place place_;
  Face face_ = Face::Undecided;
  std::string head_;                 // the first bytes, kept until the face is known
  bool closed_ = false;
  // A command has been read: a client from now on, with the protocol's behaviour for every line.
  bool spoken_ = false;
  // Bytes other than blank lines came, but no command yet: the deadline runs, and the place may
  // be taken for a newcomer.
  bool undecided_ = false;
  // Leaving with a last answer to this connection alone: nothing more is read or queued.
  bool finishing_ = false;
  asio::steady_timer deadline_;      // the undecided deadline, then the bound on finishing

  // Reader. Lines wait in pending_ for a free slot; the reader reads again only once every
  // complete line has started and a slot is free, so a client cannot pile up unbounded work.
  std::vector<char> buffer_;
  std::string partial_;              // bytes after the last newline, kept for the next read
  bool discarding_ = false;          // inside a line that went over the limit
  std::deque<std::string> pending_;
  std::size_t in_flight_ = 0;
  LineCancels lines_;  // of the lines in flight
  base::Signal slot_;                // the reader sleeps on it while every slot is taken

  // Writer. Broadcasts go out only once the face is known to be lines, or the connection stayed
  // silent for the grace period (a listening client); until then they wait in the queue.
  bool delivering_ = false;
  std::chrono::steady_clock::time_point connected_;
  base::Signal wake_;                // the writer sleeps on it: new work or the grace's end wakes it
  std::deque<std::shared_ptr<const std::string>> outgoing_;
  std::size_t outgoing_bytes_ = 0;
  std::size_t front_offset_ = 0;     // bytes of the first queued message already sent
  // An async_write is under way: it owns the front of the queue, which must outlive it, and no
  // synchronous write may overtake it.
  bool writing_ = false;
  bool broken_ = false;              // a write failed; leaving
  std::vector<asio::const_buffer> write_buffers_;
};

}  // namespace bridge::network
