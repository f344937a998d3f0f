// LineCancels: the cancellation signals of one peer's lines still running. When the peer leaves,
// each is emitted, so the adapter commands its lines queued but the engine has not written yet
// leave the queue (a command on the wire runs to its end, and its answer still reaches the
// clients that stay). One signal per line in flight, each used again by a later line: as bounded
// as the lines are.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/asio.h"

namespace bridge::network {

class LineCancels {
 public:
  using Signal = std::shared_ptr<asio::cancellation_signal>;

  // A signal for a line about to start. The line's task holds it until it has ended; a signal only
  // this list still holds belongs to a line that ended and serves the next one, so a line costs no
  // allocation (this runs for every line on the fan-out path) and the list stays as long as the
  // most lines that ran at once.
  Signal add() {
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      const std::size_t at = (next_ + i) % signals_.size();
      if (signals_[at].use_count() == 1) {
        next_ = at + 1;
        return signals_[at];
      }
    }
    signals_.push_back(std::make_shared<asio::cancellation_signal>());
    next_ = 0;
    return signals_.back();
  }
  // The peer has left: every line still running is cancelled. I/O thread only, like the lines.
  void cancelAll() {
    for (const Signal& signal : std::exchange(signals_, {})) {
      if (signal.use_count() > 1) signal->emit(asio::cancellation_type::terminal);
    }
  }

 private:
  std::vector<Signal> signals_;
  std::size_t next_ = 0;  // where the search for a free signal starts
};

}  // namespace bridge::network
