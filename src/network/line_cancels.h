// LineCancels: the cancellation signals of one peer's lines still running. When the peer leaves,
// each is emitted, so the adapter commands its lines queued but the engine has not written yet
// leave the queue (a command on the wire runs to its end, and its answer still reaches the
// clients that stay). One signal per line in flight: as bounded as the lines are.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/asio.h"

namespace bridge::network {

class LineCancels {
 public:
  using Signal = std::shared_ptr<asio::cancellation_signal>;

  // A signal for a line about to start. The line's task holds it until it has ended; this list
  // only refers to it, so a line that ended is forgotten at the next call.
  Signal add() {
    std::erase_if(lines_, [](const std::weak_ptr<asio::cancellation_signal>& w) { return w.expired(); });
    Signal signal = std::make_shared<asio::cancellation_signal>();
    lines_.push_back(signal);
    return signal;
  }
  // The peer has left: every line still running is cancelled. I/O thread only, like the lines.
  void cancelAll() {
    for (const std::weak_ptr<asio::cancellation_signal>& w : std::exchange(lines_, {})) {
      if (const Signal signal = w.lock()) signal->emit(asio::cancellation_type::terminal);
    }
  }

 private:
  std::vector<std::weak_ptr<asio::cancellation_signal>> lines_;
};

}  // namespace bridge::network
