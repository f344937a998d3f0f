// The -record transcript writer.
#include "base/transcript.h"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace bridge::base {

namespace {

std::string header(std::string_view version, std::string_view options) {
  const std::time_t now = std::time(nullptr);
  // The wall-clock start is for the reader only; event times count from the recorder's start.
  return fmt::format(
      "# tethrin-bridge {} transcript, format 1 (docs/transcripts.md)\n"
      "# started {:%Y-%m-%dT%H:%M:%SZ}\n"
      "# options {}\n",
      version, fmt::gmtime(now), options);
}

}  // namespace

Transcript::Transcript(LogFileOptions file, std::string_view version, std::string_view options)
    : path_(file.path),
      start_(std::chrono::steady_clock::now()),
      file_(std::move(file), header(version, options)),
      log_(file_, false, false, LogMode::Queued) {}

void Transcript::record(TranscriptEvent event) {
  event.time =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
  if (event.text.size() > kMaxEventText) {
    const std::size_t cut = event.text.size() - kMaxEventText;
    event.text.resize(kMaxEventText);
    event.text += fmt::format("...[{} more bytes]", cut);
  }
  log_.line(FormatTranscriptLine(event));
}

void Transcript::Port(TranscriptTag tag, std::string_view port, std::string_view text) {
  TranscriptEvent event;
  event.tag = tag;
  event.port = std::string(port);
  event.text = std::string(text);
  record(std::move(event));
}

void Transcript::ClientLine(std::uint64_t connection, std::string_view line) {
  TranscriptEvent event;
  event.tag = TranscriptTag::In;
  event.connection = connection;
  event.text = std::string(line);
  record(std::move(event));
}

void Transcript::ClientMessage(std::string_view message) {
  TranscriptEvent event;
  event.tag = TranscriptTag::Out;
  event.text = std::string(message);
  record(std::move(event));
}

}  // namespace bridge::base
