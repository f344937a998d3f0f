// One line-port connection: the reader (face, the first command, line reassembly with
// back-pressure) and the writer (the bounded queue, written without waiting where the kernel
// takes it).
#include "network/client.h"

#include <array>
#include <cstring>

#include "base/text.h"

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

constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kBlanksAndNewlines = " \t\r\v\f\n";

// Lines of nothing but blanks (a lone "\r" from a terminal, stray spaces) carry no command.
bool blank(const std::string& line) { return line.find_first_not_of(kBlanks) == std::string::npos; }

// How long a connection that is leaving may take to read its last answer.
constexpr std::chrono::seconds kFinishBound{2};

// Why the first bytes were refused, for the log (once per peer and reason).
std::string refusedBytes(std::string_view head) {
  if (head.size() >= 2 && head[0] == 0x16 && head[1] == 0x03) return "a TLS handshake (nothing here speaks https)";
  if (head.starts_with("PRI * ")) return "an HTTP/2 preface";
  return "first bytes that cannot begin a JSON line (" + base::LogSafeText(head, 8) + ")";
}

}  // namespace

Client::Client(ClientHost& host, asio::ip::tcp::socket socket, ConnectionSlots::Place place)
    : host_(host), socket_(std::move(socket)), place_(std::move(place)),
      deadline_(socket_.get_executor()), buffer_(host.limits().readBufferBytes),
      slot_(socket_.get_executor()),
      connected_(std::chrono::steady_clock::now()),
      wake_(socket_.get_executor()) {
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
    if (closed_ || finishing_) co_return;
    const std::size_t n = co_await readSome();
    if (n == 0) co_return;
    takeBytes(buffer_.data(), n);
  }
}

// Reads until the first bytes tell the face. Lines take every byte so far and the reader goes on
// (true); anything else leaves (false): HTTP with where the web face is, unless JSON lines
// already went out to this connection, the rest at once.
asio::awaitable<bool> Client::readFace() {
  while (face_ == Face::Undecided) {
    const std::size_t n = co_await readSome();
    if (n == 0) co_return false;
    head_.append(buffer_.data(), n);
    face_ = ClassifyFirstBytes(head_, host_.limits().maxRequestLineBytes);
    if (face_ == Face::Undecided) markUndecided();  // "G", "GET /", ... and then nothing
  }
  if (face_ != Face::Lines) co_return refuseFace();
  std::string head = std::move(head_);
  head_ = std::string();
  delivering_ = true;
  wake_.Notify();  // broadcasts held back for the first bytes may leave now
  takeBytes(head.data(), head.size());
  co_return true;
}

bool Client::refuseFace() {
  if (face_ == Face::Http && !delivering_) {
    host_.refuseLines(peerAddress(), "an HTTP request (answered with the web port's address)");
    closed_ = true;
    outgoing_.clear();
    outgoing_bytes_ = 0;
    wake_.Notify();  // the writer ends without touching the socket, which leaves now
    deadline_.cancel();
    host_.misdirected(shared_from_this(), std::move(socket_), std::move(head_), std::move(place_));
    return false;
  }
  // HTTP after JSON lines went out (the connection was silent for a while) cannot be answered as
  // HTTP any more.
  host_.refuseLines(peerAddress(), face_ == Face::Http ? "HTTP request on a JSON-lines connection"
                                                       : refusedBytes(head_));
  host_.leave(shared_from_this());
  return false;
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
  while (!closed_ && !finishing_ && !pending_.empty()) {
    if (in_flight_ >= host_.limits().maxLinesInFlight) {
      co_await waitForSlot();
      continue;
    }
    std::string line = std::move(pending_.front());
    pending_.pop_front();
    if (!spoken_ && !admitFirstLine(line)) co_return;
    ++in_flight_;
    host_.counters().linesReceived.fetch_add(1, std::memory_order_relaxed);
    // The line may run to its end inside this call; lineDone then only frees its slot, and this
    // loop starts the next line.
    host_.runLine(std::move(line), connection_, lines_.add(), [self = shared_from_this()] { self->lineDone(); });
  }
}

// A connection becomes a client with its first command. Until then its junk is nobody else's
// business: the answer goes to it alone, and it leaves.
bool Client::admitFirstLine(const std::string& line) {
  if (!host_.isCommand(line)) {
    finish("a first line that is not a command");
    return false;
  }
  spoken_ = true;
  undecided_ = false;
  place_.decided();
  deadline_.cancel();
  return true;
}

asio::awaitable<void> Client::waitForSlot() {
  while (!closed_ && in_flight_ >= host_.limits().maxLinesInFlight) co_await slot_.Wait();
}

void Client::lineDone() {
  // The reader sleeps on slot_ only while every slot is taken: wake it when the first one frees.
  const bool was_full = in_flight_ == host_.limits().maxLinesInFlight;
  --in_flight_;
  if (was_full) slot_.Notify();
}

// Splits the bytes into lines. A line over the limit is thrown away up to its newline and answered
// once; the connection stays (if it has spoken).
void Client::takeBytes(const char* data, std::size_t n) {
  const std::size_t limit = host_.limits().maxLineBytes;
  // Blank lines before the first command start no clock: a listener may send keep-alive newlines.
  if (!spoken_ && std::string_view(data, n).find_first_not_of(kBlanksAndNewlines) != std::string_view::npos) {
    markUndecided();
  }
  while (n > 0 && !closed_ && !finishing_) {  // the oversize answer may drop this very client
    const auto* nl = static_cast<const char*>(std::memchr(data, '\n', n));
    const std::size_t chunk = nl != nullptr ? static_cast<std::size_t>(nl - data) : n;
    if (!discarding_) {
      if (partial_.size() + chunk > limit) {
        partial_.clear();
        partial_.shrink_to_fit();
        discarding_ = true;
        oversizeLine();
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

void Client::oversizeLine() {
  if (spoken_) {
    host_.broadcastOversizeMessage();
  } else {
    finish("a first line over the line limit");
  }
}

// ---- Not a client yet ----

void Client::markUndecided() {
  if (undecided_ || spoken_ || closed_) return;
  undecided_ = true;
  std::weak_ptr<Client> weak = weak_from_this();
  place_.undecided([weak] {
    if (auto self = weak.lock()) self->closeUndecided();
  });
  deadline_.expires_after(host_.limits().undecidedTimeout);
  deadline_.async_wait([weak](const boost::system::error_code& ec) {
    if (auto self = weak.lock(); self && !ec) self->deadlinePassed();
  });
}

void Client::deadlinePassed() {
  if (closed_) return;
  if (finishing_) {
    host_.leave(shared_from_this());  // it did not read its last answer in time
  } else if (undecided_) {
    host_.log().verboseLine("[SERVER] closing a connection that sent no command within {} ms",
                            host_.limits().undecidedTimeout.count());
    closeUndecided();
  }
}

// At its deadline, or to make room for a newcomer.
void Client::closeUndecided() {
  if (closed_) return;
  host_.counters().undecidedClosed.fetch_add(1, std::memory_order_relaxed);
  host_.leave(shared_from_this());
}

// Queues the malformed-line answer behind what this connection was already sent, takes nothing
// more, and leaves once the writer has written it (or after a short bound).
void Client::finish(const std::string& reason) {
  host_.refuseLines(peerAddress(), reason);
  finishing_ = true;
  pending_.clear();
  partial_.clear();
  const auto answer = host_.malformedLine();
  outgoing_.push_back(answer);
  outgoing_bytes_ += answer->size();
  delivering_ = true;
  wake_.Notify();
  std::weak_ptr<Client> weak = weak_from_this();
  deadline_.expires_after(kFinishBound);
  deadline_.async_wait([weak](const boost::system::error_code& ec) {
    if (auto self = weak.lock(); self && !ec) self->deadlinePassed();
  });
}

std::string Client::peerAddress() const {
  boost::system::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  return ec ? std::string("unknown peer") : peer.address().to_string();
}

// ---- Writer ----

bool Client::enqueue(const std::shared_ptr<const std::string>& message) {
  if (closed_ || broken_ || finishing_) return true;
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
  if (outgoing_.size() == 1) wake_.Notify();
  return true;
}

asio::awaitable<void> Client::writer(std::shared_ptr<Client> /*self: keeps the client alive*/) {
  while (!closed_ && !broken_) {
    if (outgoing_.empty() && finishing_) {
      host_.leave(shared_from_this());  // its last answer is written
      co_return;
    }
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
  if (!outgoing_.empty() && face_ == Face::Undecided && head_.empty()) {
    co_await wake_.WaitUntil(connected_ + host_.limits().silentClientGrace);
  } else {
    co_await wake_.Wait();
  }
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
  wake_.Notify();  // the writer ends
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
  lines_.cancelAll();
  wake_.Notify();
  slot_.Notify();
  deadline_.cancel();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace bridge::network
