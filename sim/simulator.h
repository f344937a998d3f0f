// Simulator: runs a Tethrin on a Link with its own threads, writing replies in order with their
// pauses, and gives tests the wire-level fault knobs (silence, delays, garbage before a frame,
// 115200-baud pacing) and the USB side's unplug and replug. Safe to control from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sim/link.h"
#include "sim/tethrin.h"

namespace bridge::sim {

class Simulator {
 public:
  explicit Simulator(LinkOpener opener);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The adapter model: peripherals, links, content faults, the command record.
  Tethrin& tethrin() { return tethrin_; }
  CommandLog& commands() { return tethrin_.commands(); }

  // Opens the first link and starts the threads. REQUIRES: not started.
  base::Error start();
  // Stops the threads and closes the link; also done by the destructor.
  void stop();

  // The USB side goes away: the link closes (the port's path disappears), replies not yet
  // written are lost and a half-received command is forgotten. The adapter keeps its links.
  void unplug();
  // A new link at the same place. No-op while plugged.
  base::Error replug();
  bool plugged() const;
  // Where the service opens the current link ("" for in-memory links or while unplugged).
  std::string path() const;

  // Wire faults.
  // While on, replies (and events) are dropped instead of written.
  void setSilent(bool on);
  // Extra pause before the first reply to each batch of commands and before each event.
  void setReplyDelay(std::chrono::milliseconds delay);
  // Writes bytes at 115200 baud, 10 bits a byte, instead of all at once.
  void setPacing(bool on);
  // Bytes written just before the next frame (garbage, a stray ETX).
  void injectBeforeNextFrame(std::string bytes);
  // Raw bytes queued like a reply.
  void sendRaw(std::string bytes);

  // Peripheral events, written like replies.
  bool pressButton(const std::string& serial);
  bool setAdvertising(const std::string& serial, bool on);
  bool dropLink(const std::string& serial, const std::string& reason);

  // Waits until every queued output has been written (or dropped); true when that happened
  // before the deadline.
  bool waitIdle(std::chrono::milliseconds timeout);

 private:
  struct Pending {
    std::uint64_t id;
    std::string bytes;
    std::chrono::milliseconds delay;
    std::chrono::steady_clock::time_point queued;
  };

  void enqueue(Outputs outputs, bool add_reply_delay);
  void readLoop(std::stop_token stop, Link* link);
  void writeLoop(std::stop_token stop);
  void writeBytes(const std::string& bytes);
  void startReader();
  void stopReader();

  Tethrin tethrin_;
  LinkOpener opener_;

  mutable std::mutex link_mu_;    // guards link_; held while bytes go out
  std::unique_ptr<Link> link_;    // GUARDED_BY(link_mu_); null while unplugged
  std::jthread reader_;           // touched only by start/stop/unplug/replug (control_mu_)
  std::mutex control_mu_;         // serialises start, stop, unplug, replug
  // Held while a read's commands are answered and queued, and while silence or the reply delay
  // change, so a knob set after a command was recorded applies to that command's replies or not
  // at all, never to half of them.
  std::mutex feed_mu_;

  mutable std::mutex mu_;         // guards the fields below
  std::condition_variable_any wake_;  // output queued or queue cleared
  std::condition_variable idle_;  // queue drained
  std::deque<Pending> queue_;
  std::uint64_t next_id_ = 0;
  bool writing_ = false;
  std::chrono::steady_clock::time_point last_write_{};
  bool silent_ = false;
  bool pacing_ = false;
  std::chrono::milliseconds reply_delay_{0};
  std::string inject_;
  bool started_ = false;
  bool plugged_ = false;  // output made while unplugged is lost, not kept for the next link
  std::jthread writer_;
};

}  // namespace bridge::sim
