// Transcript: the recorder behind -record. Every byte to and from the adapter and every client line
// and message, each with a monotonic time since recording began, go to a file of bounded size that
// rotates like the log file. Recording must never slow the I/O thread or stop the service: events
// go through the same bounded queue and writer thread as the diagnostics (a full queue or a failing
// disk drops events and counts them).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/log_file.h"
#include "base/transcript_format.h"

namespace bridge::base {

class Transcript {
 public:
  // Longer texts (a client's megabyte line) are cut here, marked with the count of bytes left out:
  // a transcript is for reading and replaying the adapter's side, whose chunks are far shorter.
  static constexpr std::size_t kMaxEventText = 64 * 1024;

  // Records into `file` (its header is made here). `options` is the service's command line as the
  // header shows it ("-simulate -record x.log").
  Transcript(LogFileOptions file, std::string_view version, std::string_view options);
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // From any thread. The time is taken here.
  void Port(TranscriptTag tag, std::string_view port, std::string_view text = {});
  void ClientLine(std::uint64_t connection, std::string_view line);
  void ClientMessage(std::string_view message);

  // Whether the file can be written now (start-up refuses a -record it cannot write).
  bool ready() { return file_.ready(); }
  const std::filesystem::path& Path() const { return path_; }
  std::uint64_t DroppedEvents() const { return log_.droppedLines(); }
  void flush() { log_.flush(); }

 private:
  void record(TranscriptEvent event);

  const std::filesystem::path path_;
  const std::chrono::steady_clock::time_point start_;
  LogFile file_;
  Log log_;  // declared after file_: its writer thread uses the file until it ends
};

}  // namespace bridge::base
