// Link: the simulator's end of the byte transport to the service (a pseudo-terminal on POSIX, an
// in-memory pipe pair in tests and wherever no pty exists).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bridge::sim {

class Link {
 public:
  virtual ~Link() = default;

  // Waits up to `timeout` for bytes from the service: some bytes, "" when none came in time, or
  // an error once the link is closed.
  virtual base::Result<std::string> read(std::chrono::milliseconds timeout) = 0;
  // Writes every byte, or fails.
  virtual base::Error write(std::string_view bytes) = 0;
  // Ends the link: the service's side sees its port gone. REQUIRES: no read or write in progress.
  virtual void close() = 0;
  // Where the service opens its end ("" when it is handed over in memory).
  virtual std::string path() const = 0;
};

// Makes a fresh link: at start and at every replug.
using LinkOpener = std::function<base::Result<std::unique_ptr<Link>>()>;

}  // namespace bridge::sim
