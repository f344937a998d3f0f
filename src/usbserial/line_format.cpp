// Reply framing, field splitting and the line checksum test.
#include "usbserial/line_format.h"

#include <algorithm>
#include <span>

#include "usbserial/reply_router.h"
#include "utils/checksum.h"

namespace bridge::usbserial {
namespace {

constexpr std::size_t npos = std::string::npos;

struct FrameBounds {
  std::size_t stx = npos;
  std::size_t etx = npos;
};

// Where the scan "from the front, stop at the first byte after which both an STX and an ETX have
// been seen" stops: normally the first ETX and the latest STX before it. When no STX precedes the
// first ETX, the scan stops at the first STX after it and `etx` < `stx` marks stray ETX bytes.
// Either stays npos when there is no such byte. The forward search for ETX runs through memchr and
// the backward one for STX usually covers just the frame, so bytes kept in front of frames cost
// little on each call.
FrameBounds findFrame(std::string_view buffer) {
  FrameBounds at;
  at.etx = buffer.find(ETX);
  if (at.etx == npos) return at;
  at.stx = buffer.rfind(STX, at.etx);
  if (at.stx == npos) at.stx = buffer.find(STX, at.etx);
  return at;
}

// The ETX bytes from `first_etx` up to `stx` stand outside any frame (no STX opened before them);
// dropping them lets the frame that starts at `stx` be found. Other bytes before the frame stay.
void dropStrayEtx(std::string& buffer, std::size_t first_etx, std::size_t stx, base::Log& log) {
  const auto from = buffer.begin() + static_cast<std::ptrdiff_t>(first_etx);
  const auto front_end = buffer.begin() + static_cast<std::ptrdiff_t>(stx);
  const auto kept_end = std::remove(from, front_end, ETX);
  const auto dropped = front_end - kept_end;
  buffer.erase(kept_end, front_end);
  log.verboseLine("[RX WARNING] dropped {} stray ETX byte(s) before a frame", dropped);
}

// Keeps the buffer bounded when no frame can be taken out of it: an unfinished frame from the
// last STX on is worth keeping, the bytes before it are not.
void boundBuffer(std::string& buffer, base::Log& log) {
  if (buffer.size() <= kMaxReceiveBuffer) return;
  const std::size_t before = buffer.size();
  const std::size_t last_stx = buffer.rfind(STX);
  if (last_stx == npos || buffer.size() - last_stx > kMaxReceiveBuffer) {
    buffer.clear();
  } else {
    buffer.erase(0, last_stx);
  }
  log.verboseLine("[RX WARNING] receive buffer overflow, dropped {} bytes", before - buffer.size());
}

}  // namespace

std::optional<std::string> ExtractMessage(std::string& buffer, base::Log& log) {
  for (;;) {
    const FrameBounds at = findFrame(buffer);
    if (at.stx == npos || at.etx == npos) {
      boundBuffer(buffer, log);
      return std::nullopt;
    }
    if (at.etx < at.stx) {
      dropStrayEtx(buffer, at.etx, at.stx, log);
      continue;
    }
    log.verboseLine("[INFO] {}, {}, {}", buffer.size(), at.stx, at.etx);
    std::string message = buffer.substr(at.stx + 1, at.etx - at.stx - 1);
    buffer.erase(at.stx, at.etx - at.stx + 1);
    if (!message.empty()) return message;
  }
}

Fields Parameters(std::string_view message) {
  std::string text;
  text.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      ++i;
      continue;
    }
    text += message[i];
  }
  Fields fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    if (comma == npos) break;
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

bool ValidateMessageParams(const Fields& fields, const ReplyKind* kind, base::Log& log) {
  if (fields.empty()) return false;
  if (fields.size() == 1) return true;
  if (kind != nullptr && kind->checksum != LineChecksum::Whole) return true;
  const std::span<const std::string> summed(fields.data() + 1, fields.size() - 2);
  return utils::ValidateCheckSum(summed, fields.back(), &log);
}

}  // namespace bridge::usbserial
