// An in-memory link: a pair of byte pipes, one per direction. The simulator holds the Link end;
// the service side (a test, or a port that is not a file) holds the MemoryPort end.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "sim/link.h"

namespace bridge::sim {

// One direction: bytes written at one end wait until read at the other. Thread-safe.
class BytePipe {
 public:
  base::Error write(std::string_view bytes);
  // Some bytes, "" on timeout, or an error once closed and drained.
  base::Result<std::string> read(std::chrono::milliseconds timeout);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::string bytes_;    // GUARDED_BY(mu_)
  bool closed_ = false;  // GUARDED_BY(mu_)
};

// The service's end of an in-memory link.
class MemoryPort {
 public:
  MemoryPort(std::shared_ptr<BytePipe> to_sim, std::shared_ptr<BytePipe> from_sim)
      : to_sim_(std::move(to_sim)), from_sim_(std::move(from_sim)) {}
  base::Error write(std::string_view bytes) { return to_sim_->write(bytes); }
  // Fails once the simulator has unplugged this link.
  base::Result<std::string> read(std::chrono::milliseconds timeout) {
    return from_sim_->read(timeout);
  }
  bool unplugged() const { return from_sim_->closed(); }

 private:
  std::shared_ptr<BytePipe> to_sim_;
  std::shared_ptr<BytePipe> from_sim_;
};

class MemoryLink : public Link {
 public:
  MemoryLink();
  base::Result<std::string> read(std::chrono::milliseconds timeout) override;
  base::Error write(std::string_view bytes) override;
  void close() override;
  std::string path() const override { return {}; }
  std::shared_ptr<MemoryPort> port() const { return port_; }

 private:
  std::shared_ptr<BytePipe> to_sim_;
  std::shared_ptr<BytePipe> from_sim_;
  std::shared_ptr<MemoryPort> port_;
};

// Opens MemoryLinks and keeps the service end of the newest one, so a test can reach the port
// again after a replug. Thread-safe; copies share the same state.
class MemoryLinkOpener {
 public:
  MemoryLinkOpener();
  LinkOpener opener() const;
  // The service end of the newest link (null before the first open).
  std::shared_ptr<MemoryPort> port() const;

 private:
  struct State {
    std::mutex mu;
    std::shared_ptr<MemoryPort> port;  // GUARDED_BY(mu)
  };
  std::shared_ptr<State> state_;
};

}  // namespace bridge::sim
