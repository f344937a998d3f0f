// One client connection: the reader (face, line reassembly with back-pressure) and the writer
// (the bounded queue, written without waiting where the kernel takes it).
#include "network/client.h"

#include <array>
#include <cstring>

namespace bridge::network {
namespace {

// A write gathers queued messages up to these bounds: fewer system calls under fan-out, while one
// write never holds a very long buffer list.
constexpr std::size_t kMaxMessagesPerWrite = 64;
constexpr std::size_t kMaxBytesPerWrite = std::size_t{256} << 10;
// A write that goes out at once copies the queued messages into one buffer on the stack first:
// the kernel takes one contiguous block of a few hundred short lines far more cheaply than as
// many separate pieces, and the copy costs a fraction of that.
constexpr std::size_t kJoinBytes = std::size_t{32} << 10;

// Lines of nothing but blanks (a lone "\r" from a terminal, stray spaces) carry no command.
bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string::npos;
}

// A wait on a timer that only cancel() ends: how the reader and the writer sleep until the other
// side of the client has something for them.
asio::awaitable<void> sleepOn(asio::steady_timer& timer) {
  boost::system::error_code ignored;  // operation_aborted is the wake-up
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

Client::Client(ClientHost& host, asio::ip::tcp::socket socket)
    : host_(host), socket_(std::move(socket)), buffer_(host.limits().readBufferBytes),
      slot_(socket_.get_executor(), asio::steady_timer::time_point::max()),
      connected_(std::chrono::steady_clock::now()),
      wake_(socket_.get_executor(), asio::steady_timer::time_point::max()) {
  // Synchronous writes (flushNow) must never wait; asynchronous operations work either way. Set
  // once here: setting it per write costs a system call each time.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

void Client::start() {
  auto self = shared_from_this();
  asio::co_spawn(socket_.get_executor(), reader(self), asio::detached);
  asio::co_spawn(socket_.get_executor(), writer(std::move(self)), asio::detached);
}

// ---- Reader ----

asio::awaitable<void> Client::reader(std::shared_ptr<Client> /*self: keeps the client alive*/) {
  if (!co_await readFace()) co_return;
  for (;;) {
    co_await runPendingLines();
    co_await waitForSlot();
    if (closed_) co_return;
    const std::size_t n = co_await readSome();
    if (n == 0) co_return;
    takeBytes(buffer_.data(), n);
  }
}

// Reads until the first bytes tell the face. Lines take every byte so far and the reader goes on
// (true); HTTP takes the socket, or is refused when lines already went out (false).
asio::awaitable<bool> Client::readFace() {
  while (face_ == Face::Undecided) {
    const std::size_t n = co_await readSome();
    if (n == 0) co_return false;
    head_.append(buffer_.data(), n);
    face_ = ClassifyFirstBytes(head_, host_.limits().maxRequestLineBytes);
  }
  if (face_ == Face::Http) {
    if (delivering_) {
      // Broadcasts already went out as lines (the connection was silent for a while): it cannot
      // become HTTP any more, and it is not read as lines either.
      boost::system::error_code ec;
      const auto peer = socket_.remote_endpoint(ec);
      host_.refuse(ec ? "unknown peer" : peer.address().to_string(),
                   "HTTP request on a JSON-lines connection");
      host_.leave(shared_from_this());
      co_return false;
    }
    closed_ = true;
    outgoing_.clear();
    outgoing_bytes_ = 0;
    wake_.cancel();  // the writer ends without touching the socket, which leaves now
    host_.handOver(shared_from_this(), std::move(socket_), std::move(head_));
    co_return false;
  }
  std::string head = std::move(head_);
  head_ = std::string();
  delivering_ = true;
  wake_.cancel();  // broadcasts held back for the first bytes may leave now
  takeBytes(head.data(), head.size());
  co_return true;
}

// The number of bytes read into buffer_; 0 when the connection ended (the client has left then).
asio::awaitable<std::size_t> Client::readSome() {
  boost::system::error_code ec;
  const std::size_t n =
      co_await socket_.async_read_some(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
  if (closed_) co_return 0;
  if (ec) {
    host_.log().verboseLine("[SERVER] (Closing Client Connection) Read Error: {}\n",
                            ec == asio::error::eof ? std::string("EOF") : ec.message());
    host_.leave(shared_from_this());
    co_return 0;
  }
  co_return n;
}

// Starts the complete lines in order, each once a slot is free.
asio::awaitable<void> Client::runPendingLines() {
  while (!closed_ && !pending_.empty()) {
    if (in_flight_ >= host_.limits().maxLinesInFlight) {
      co_await waitForSlot();
      continue;
    }
    ++in_flight_;
    host_.counters().linesReceived.fetch_add(1, std::memory_order_relaxed);
    std::string line = std::move(pending_.front());
    pending_.pop_front();
    // The line may run to its end inside this call; lineDone then only frees its slot, and this
    // loop starts the next line.
    host_.runLine(std::move(line), connection_, [self = shared_from_this()] { self->lineDone(); });
  }
}

asio::awaitable<void> Client::waitForSlot() {
  while (!closed_ && in_flight_ >= host_.limits().maxLinesInFlight) co_await sleepOn(slot_);
}

void Client::lineDone() {
  // The reader sleeps on slot_ only while every slot is taken: wake it when the first one frees.
  const bool was_full = in_flight_ == host_.limits().maxLinesInFlight;
  --in_flight_;
  if (was_full) slot_.cancel();
}

// Splits the bytes into lines. A line over the limit is thrown away up to its newline and answered
// once; the connection stays.
void Client::takeBytes(const char* data, std::size_t n) {
  const std::size_t limit = host_.limits().maxLineBytes;
  while (n > 0 && !closed_) {  // the oversize answer may drop this very client
    const auto* nl = static_cast<const char*>(std::memchr(data, '\n', n));
    const std::size_t chunk = nl != nullptr ? static_cast<std::size_t>(nl - data) : n;
    if (!discarding_) {
      if (partial_.size() + chunk > limit) {
        partial_.clear();
        partial_.shrink_to_fit();
        discarding_ = true;
        host_.broadcastOversizeMessage();
      } else {
        partial_.append(data, chunk);
      }
    }
    if (nl == nullptr) return;
    endLine();
    data = nl + 1;
    n -= chunk + 1;
  }
}

void Client::endLine() {
  if (!discarding_ && !blank(partial_)) pending_.push_back(std::move(partial_));
  partial_.clear();
  discarding_ = false;
}

// ---- Writer ----

bool Client::enqueue(const std::shared_ptr<const std::string>& message) {
  if (closed_ || broken_) return true;
  if (overBound(message->size())) {
    // Judge the client by what the kernel will not take either: a burst of replies between two
    // turns of the io loop may pass the bound for a client that reads perfectly well.
    flushNow();
    if (overBound(message->size())) return false;
  }
  outgoing_.push_back(message);
  outgoing_bytes_ += message->size();
  // A writer with messages already queued is writing (it comes back for more) or waiting for the
  // face or the grace period (with its deadline set): only the first message must wake it. The
  // wake-up runs after the current handler, so the replies to a whole read of lines, or a burst of
  // broadcasts, leave in one write instead of one system call each.
  if (outgoing_.size() == 1) wake_.cancel();
  return true;
}

asio::awaitable<void> Client::writer(std::shared_ptr<Client> /*self: keeps the client alive*/) {
  while (!closed_ && !broken_) {
    if (outgoing_.empty() || !mayDeliver()) {
      co_await waitForWork();
      continue;
    }
    // What the kernel takes at once goes out without waiting; only the rest waits for the socket,
    // so a client that keeps up never has a write under way and its queue stays short.
    flushNow();
    if (closed_ || broken_ || outgoing_.empty()) continue;
    collectBuffers();
    writing_ = true;
    boost::system::error_code ec;
    const std::size_t n =
        co_await asio::async_write(socket_, write_buffers_, asio::redirect_error(asio::use_awaitable, ec));
    writing_ = false;
    consume(n);
    if (ec) {
      if (ec != asio::error::operation_aborted) writeFailed();
      co_return;
    }
  }
}

// Sleeps until a message is queued, the face is known, the grace period of a silent connection
// ends, or the client closes.
asio::awaitable<void> Client::waitForWork() {
  auto until = asio::steady_timer::time_point::max();
  if (!outgoing_.empty() && face_ == Face::Undecided && head_.empty()) {
    until = connected_ + host_.limits().silentClientGrace;
  }
  wake_.expires_at(until);
  co_await sleepOn(wake_);
}

bool Client::mayDeliver() {
  if (delivering_) return true;
  if (face_ == Face::Undecided && head_.empty() &&
      std::chrono::steady_clock::now() - connected_ >= host_.limits().silentClientGrace) {
    delivering_ = true;
  }
  return delivering_;
}

bool Client::overBound(std::size_t adding) const {
  const ServerLimits& limits = host_.limits();
  return !outgoing_.empty() && (outgoing_.size() >= limits.maxQueuedMessages ||
                                outgoing_bytes_ + adding > limits.maxQueuedBytes);
}

// The queued bytes from the front (the first message from where the last write stopped), within
// one write's bounds.
void Client::collectBuffers() {
  write_buffers_.clear();
  std::size_t bytes = 0;
  std::size_t skip = front_offset_;
  for (const auto& message : outgoing_) {
    if (write_buffers_.size() == kMaxMessagesPerWrite || bytes >= kMaxBytesPerWrite) break;
    write_buffers_.emplace_back(asio::buffer(*message) + skip);
    bytes += message->size() - skip;
    skip = 0;
  }
}

// Copies the queued bytes from the front, whole messages only, while they fit; the bytes copied.
std::size_t Client::joinFront(std::span<char> into) const {
  std::size_t used = 0;
  std::size_t skip = front_offset_;
  for (const auto& message : outgoing_) {
    const std::size_t size = message->size() - skip;
    if (size > into.size() - used) break;
    std::memcpy(into.data() + used, message->data() + skip, size);
    used += size;
    skip = 0;
  }
  return used;
}

// Forgets the first n queued bytes, which the socket has taken.
void Client::consume(std::size_t n) {
  while (n > 0 && !outgoing_.empty()) {
    const std::size_t size = outgoing_.front()->size();
    const std::size_t left = size - front_offset_;
    if (n < left) {
      front_offset_ += n;
      return;
    }
    n -= left;
    front_offset_ = 0;
    outgoing_bytes_ -= size;
    outgoing_.pop_front();
  }
}

// Hands the kernel what it takes now, without waiting. Only while no write is under way, which
// owns the front of the queue.
void Client::flushNow() {
  if (closed_ || writing_ || broken_ || !mayDeliver()) return;
  boost::system::error_code ec;
  std::array<char, kJoinBytes> joined;
  while (!ec && !outgoing_.empty()) {
    if (const std::size_t used = joinFront(joined)) {
      consume(socket_.write_some(asio::buffer(joined.data(), used), ec));
    } else {  // the first message alone does not fit
      collectBuffers();
      consume(socket_.write_some(write_buffers_, ec));
    }
  }
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) writeFailed();
}

// The connection cannot take bytes any more: forget what is queued and leave, from a handler of
// its own (this may run while the server walks its clients).
void Client::writeFailed() {
  if (broken_) return;
  broken_ = true;
  if (!writing_) {
    outgoing_.clear();
    outgoing_bytes_ = 0;
    front_offset_ = 0;
  }
  wake_.cancel();  // the writer ends
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->host_.leave(self); });
}

void Client::close() {
  if (closed_) return;
  closed_ = true;
  if (!writing_) {  // an unfinished write still points into the front of the queue
    outgoing_.clear();
    outgoing_bytes_ = 0;
  }
  pending_.clear();
  wake_.cancel();
  slot_.cancel();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace bridge::network
