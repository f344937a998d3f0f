// The tethrin's reply framing: taking STX..ETX frames out of the receive buffer, splitting a reply
// into its fields, and deciding whether a reply passes its line checksum test.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace bridge::usbserial {

using Fields = std::vector<std::string>;

inline constexpr char STX = '\x02';
inline constexpr char ETX = '\x03';

// Bytes that wait in the receive buffer without forming a frame are kept up to this many; beyond
// it they are dropped (see ExtractMessage), so a babbling or desynchronised port cannot grow the
// buffer without end. Real replies are far shorter.
inline constexpr std::size_t kMaxReceiveBuffer = 64 * 1024;

// Takes the first complete frame out of `buffer` and returns its text (the bytes between STX and
// ETX), or nothing when no complete frame is there yet. The frame is the latest STX before the
// first ETX that follows an STX; bytes before that STX and after the ETX stay in `buffer`, in order.
// Empty frames are removed and skipped. An ETX with no STX before it cannot close a frame and is
// dropped, so the frame after it is still found. When no frame is found and the buffer holds more
// than kMaxReceiveBuffer bytes, everything before the last STX is dropped (everything, when there is
// no STX or the unfinished frame alone is too long): after a call that returns nothing,
// buffer.size() <= kMaxReceiveBuffer.
// Call it repeatedly after each appended chunk until it returns nothing.
std::optional<std::string> ExtractMessage(std::string& buffer, base::Log& log);

// Splits a reply into fields: every CR LF pair is removed (a lone CR or LF stays), then the text
// is split at every ",". Always at least one field; empty fields stay. Field 0 is the reply's name.
Fields Parameters(std::string_view message);

struct ReplyKind;

// Whether a reply passes its line checksum test: a bare name passes, so does a reply whose line
// checksum its row of the reply table (`kind`, the row of fields[0]; null for names outside the
// table) says is not tested (error replies, listings); otherwise the last field must be the
// checksum of the hex-decoded fields between the name and it. An empty field list fails.
bool ValidateMessageParams(const Fields& fields, const ReplyKind* kind, base::Log& log);

}  // namespace bridge::usbserial
