// Client: one accepted connection. Its reader reassembles lines across reads and runs at most a
// fixed number of them at once (reading pauses beyond that); its writer sends the queued messages
// one after another. Used on the server's io thread only, except where noted.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

namespace bridge::network {

class Server;

class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Server& server, asio::ip::tcp::socket socket);

  void start() { readMore(); }
  // Queues a message; false when the queue is full (the caller drops this client).
  bool enqueue(const std::shared_ptr<const std::string>& message);
  void close();

 private:
  void readMore();
  void onRead(const asio::error_code& ec, std::size_t n);
  void takeBytes(const char* data, std::size_t n);
  void lineDone();
  void runPendingLines();
  void writeNext();

  Server& server_;
  asio::ip::tcp::socket socket_;
  std::vector<char> buffer_;
  std::string partial_;              // bytes after the last newline, kept for the next read
  bool discarding_ = false;          // inside a line that went over the limit
  std::deque<std::string> pending_;  // complete lines waiting for a free slot
  std::size_t in_flight_ = 0;
  bool reading_ = false;
  bool closed_ = false;
  std::deque<std::shared_ptr<const std::string>> outgoing_;
  bool writing_ = false;
};

}  // namespace bridge::network
