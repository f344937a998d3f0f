// The text form of a transcript: one line per event, a monotonic time, a tag and the event's text,
// with every byte outside printable ASCII escaped, so a person can read the file and a program can
// play it back. docs/transcripts.md describes the format for people.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bridge::base {

enum class TranscriptTag {
  Open,   // the service opened an adapter port        "open PORT"
  Adopt,  // the port answered as a tethrin and is used "adopt PORT"
  Close,  // the service closed the port               "close PORT"
  Lost,   // the port's read ended on its own          "lost PORT ERROR"
  Tx,     // bytes the service wrote to the port       "tx PORT BYTES"
  Rx,     // bytes the service read from the port      "rx PORT BYTES"
  In,     // a line from client connection N           "in cN LINE"
  Out,    // a message the service sent every client   "out MESSAGE"
};

struct TranscriptEvent {
  std::chrono::microseconds time{0};  // since the transcript began
  TranscriptTag tag = TranscriptTag::Open;
  std::string port;                   // open, adopt, close, lost, tx, rx
  std::uint64_t connection = 0;       // in
  std::string text;                   // the bytes, unescaped (error text for lost)
};

// The tag's word in the file ("tx").
std::string_view TagWord(TranscriptTag tag);

// Bytes 20..7E stay as they are except the backslash ("\\"); CR, LF and TAB are "\r", "\n", "\t";
// every other byte is "\xHH" (lower-case hex). Spaces are escaped as "\x20" too when
// `escape_space` is set (port names, which are followed by more text).
std::string EscapeBytes(std::string_view bytes, bool escape_space = false);
// The inverse of EscapeBytes; nothing for a malformed escape (a lone "\", "\x" without two hex
// digits, an unknown letter).
std::optional<std::string> UnescapeBytes(std::string_view text);

// One event as a line, without its newline: "12.345678 tx COM5 $VER$".
std::string FormatTranscriptLine(const TranscriptEvent& event);

// Reads one line (without its newline). Comments ("#...") and blank lines give nothing with an
// empty `error`; a line that is not an event gives nothing with `error` saying why.
std::optional<TranscriptEvent> ParseTranscriptLine(std::string_view line, std::string& error);

}  // namespace bridge::base
