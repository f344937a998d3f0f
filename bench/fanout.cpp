// Fan-out load generator: N clients on one TCP endpoint, each keeping about K request lines in
// flight, counting the lines every client receives. Run by bench/fanout.sh against the service
// and against a line relay (ncat --broker) in the same run.
//
// Replies carry no client id and go to every client, so "in flight" is kept by credit: against
// the service every request is answered once to all N clients, so a client sends one new request
// per N lines it receives; against a relay a line reaches the N-1 other clients, so one per N-1.
// Either way each client keeps K of its own lines outstanding on average and the figure compared
// is the same: lines received per second per client.
//
// Each client has an I/O thread of its own (--threads N spreads them over N), as separate client
// programs would: one thread serving every client would itself limit the figure against a relay,
// and its bursts would let the relay move many lines per system call.
//
//   fanout --port P [--clients 8] [--inflight 64] [--seconds 3] [--warmup 1] [--threads N]
//          [--line TEXT] [--relay] [--watch-pid PID]
//   fanout --port P --line TEXT --fetch-reply     (prints the first line received, for the relay)
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/asio.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
  unsigned short port = 0;
  int clients = 8;
  int inflight = 64;
  int threads = 0;  // 0: one per client
  double seconds = 3;
  double warmup = 1;
  std::string line = R"({"command":"GETCONFIGURATION"})";
  bool relay = false;
  bool fetch_reply = false;
  long watch_pid = 0;
};

class Conn {
 public:
  Conn(asio::io_context& io, const Options& options, std::uint64_t divisor)
      : socket_(io), line_(options.line + "\n"), divisor_(divisor) {}

  tcp::socket& socket() { return socket_; }
  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }
  std::uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }

  void start(int inflight) {
    for (int i = 0; i < inflight; ++i) pending_ += line_;
    sent_.fetch_add(static_cast<std::uint64_t>(inflight), std::memory_order_relaxed);
    flush();
    read();
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(buf_), [this](const boost::system::error_code& ec, std::size_t n) {
      if (ec) return;
      std::uint64_t lines = 0;
      for (const char* p = buf_.data(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(buf_.data() + n - p)))) != nullptr; ++p) ++lines;
      received_.fetch_add(lines, std::memory_order_relaxed);
      credit_ += lines;
      for (; credit_ >= divisor_; credit_ -= divisor_) {
        pending_ += line_;
        sent_.fetch_add(1, std::memory_order_relaxed);
      }
      flush();
      read();
    });
  }

  void flush() {
    if (writing_ || pending_.empty()) return;
    writing_ = true;
    out_.swap(pending_);
    pending_.clear();
    asio::async_write(socket_, asio::buffer(out_), [this](const boost::system::error_code& ec, std::size_t) {
      writing_ = false;
      out_.clear();
      if (!ec) flush();
    });
  }

  tcp::socket socket_;
  std::string line_;
  std::uint64_t divisor_;
  std::array<char, 1 << 16> buf_{};
  std::atomic<std::uint64_t> received_{0};  // read by the measuring thread
  std::atomic<std::uint64_t> sent_{0};
  std::uint64_t credit_ = 0;
  std::string pending_, out_;
  bool writing_ = false;
};

// Threads and VmRSS (kB) of a process, from /proc/PID/status.
std::pair<long, long> threadsAndRss(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  long threads = -1, rss = -1;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("Threads:", 0) == 0) threads = std::atol(l.c_str() + 8);
    if (l.rfind("VmRSS:", 0) == 0) rss = std::atol(l.c_str() + 6);
  }
  return {threads, rss};
}

void connectWithRetry(tcp::socket& s, unsigned short port) {
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  for (int attempt = 0;; ++attempt) {
    boost::system::error_code ec;
    s.connect(ep, ec);
    if (!ec) break;
    s.close();
    if (attempt > 100) throw std::runtime_error("connect: " + ec.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  s.set_option(tcp::no_delay(true));
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + a);
      return argv[++i];
    };
    if (a == "--port") o.port = static_cast<unsigned short>(std::stoi(next()));
    else if (a == "--clients") o.clients = std::stoi(next());
    else if (a == "--inflight") o.inflight = std::stoi(next());
    else if (a == "--threads") o.threads = std::max(0, std::stoi(next()));
    else if (a == "--seconds") o.seconds = std::stod(next());
    else if (a == "--warmup") o.warmup = std::stod(next());
    else if (a == "--line") o.line = next();
    else if (a == "--relay") o.relay = true;
    else if (a == "--fetch-reply") o.fetch_reply = true;
    else if (a == "--watch-pid") o.watch_pid = std::stol(next());
    else throw std::runtime_error("unknown option " + a);
  }
  if (o.port == 0) throw std::runtime_error("--port is required");
  return o;
}

int fetchReply(const Options& o) {
  asio::io_context io;
  tcp::socket s(io);
  connectWithRetry(s, o.port);
  asio::write(s, asio::buffer(o.line + "\n"));
  asio::streambuf buf;
  asio::read_until(s, buf, '\n');
  std::istream in(&buf);
  std::string reply;
  std::getline(in, reply);
  std::cout << reply << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options o = parse(argc, argv);
  if (o.fetch_reply) return fetchReply(o);

  const std::uint64_t divisor = static_cast<std::uint64_t>(o.relay ? std::max(1, o.clients - 1) : o.clients);
  const int threads = o.threads == 0 ? o.clients : std::min(o.threads, o.clients);
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int t = 0; t < threads; ++t) ios.push_back(std::make_unique<asio::io_context>());
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < o.clients; ++i) {
    conns.push_back(std::make_unique<Conn>(*ios[static_cast<std::size_t>(i % threads)], o, divisor));
    connectWithRetry(conns.back()->socket(), o.port);
  }
  // Accepting is asynchronous on the other side: let every client be registered before the
  // first line, so no reply is broadcast to fewer clients than the credit assumes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& c : conns) c->start(o.inflight);
  std::vector<std::thread> runners;
  for (auto& io : ios) runners.emplace_back([&io] { io->run(); });

  // Measured from this thread, which runs no connection.
  long max_threads = 0, max_rss = 0;
  const auto sample = [&] {
    if (o.watch_pid == 0) return;
    const auto [threads_now, rss] = threadsAndRss(o.watch_pid);
    max_threads = std::max(max_threads, threads_now);
    max_rss = std::max(max_rss, rss);
  };
  const auto pause = [&](double seconds) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  pause(o.warmup);
  std::vector<std::uint64_t> at_start(conns.size());
  for (std::size_t i = 0; i < conns.size(); ++i) at_start[i] = conns[i]->received();
  const Clock::time_point measure_start = Clock::now();
  pause(o.seconds);
  const double secs = std::chrono::duration<double>(Clock::now() - measure_start).count();
  std::vector<double> rates;
  for (std::size_t i = 0; i < conns.size(); ++i) {
    rates.push_back(static_cast<double>(conns[i]->received() - at_start[i]) / secs);
  }
  double sum = 0;
  for (double r : rates) sum += r;
  // Every line sent reaches every other client (a relay) or every client (the service): received
  // over sent is then clients - 1 or clients, less the lines still in flight.
  std::uint64_t sent = 0, received = 0;
  for (const auto& c : conns) {
    sent += c->sent();
    received += c->received();
  }
  std::printf("lines_per_client_per_s %.0f min %.0f max %.0f clients %d inflight %d received_per_sent %.3f\n",
              sum / static_cast<double>(rates.size()), *std::min_element(rates.begin(), rates.end()),
              *std::max_element(rates.begin(), rates.end()), o.clients, o.inflight,
              sent == 0 ? 0.0 : static_cast<double>(received) / static_cast<double>(sent));
  if (o.watch_pid != 0) std::printf("max_threads %ld max_rss_kb %ld\n", max_threads, max_rss);
  std::fflush(stdout);
  for (auto& io : ios) io->stop();
  for (auto& r : runners) r.join();
  return 0;
} catch (const std::exception& e) {
  std::cerr << "fanout: " << e.what() << "\n";
  return 1;
}
