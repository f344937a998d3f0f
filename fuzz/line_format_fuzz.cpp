// Fuzzes the receive path of the serial line: arbitrary chunks appended to the receive buffer,
// frames taken out, split into fields and checksum-tested, with the buffer bound checked.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/log.h"
#include "usbserial/line_format.h"
#include "usbserial/reply_router.h"

namespace {

// Swallows the diagnostics so that verbose formatting is exercised without output.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

void check(bool condition) {
  if (!condition) std::abort();
}

// Takes every frame out of `buffer`, checks it and runs it through splitting and the checksum test;
// then checks that the bytes left over stay within the bound.
void drain(std::string& buffer, bridge::base::Log& log) {
  using namespace bridge::usbserial;
  while (auto message = ExtractMessage(buffer, log)) {
    check(!message->empty());
    check(message->find(STX) == std::string::npos);
    check(message->find(ETX) == std::string::npos);
    const Fields fields = Parameters(*message);
    check(!fields.empty());
    ValidateMessageParams(fields, FindReplyKind(fields.front()), log);
  }
  check(buffer.size() <= kMaxReceiveBuffer);
}

}  // namespace

// Input: a sequence of (control byte, chunk). The chunk is (control & 0x3F) + 1 bytes long; with
// bit 0x40 set it is repeated 2048 times, in reads of about 4 KiB as the port delivers them, so
// short inputs can still push the buffer past its bound.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NullBuffer null_buffer;
  std::ostream out(&null_buffer);
  bridge::base::Log log(out, /*verbose=*/true);
  std::string buffer;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = data[at++];
    const std::size_t length = std::min<std::size_t>((control & 0x3Fu) + 1u, size - at);
    const std::string chunk(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if ((control & 0x40u) == 0) {
      buffer += chunk;
      drain(buffer, log);
      continue;
    }
    std::string read;
    for (int i = 0; i < 2048; ++i) {
      read += chunk;
      if (read.size() >= 4096 || i == 2047) {
        buffer += read;
        read.clear();
        drain(buffer, log);
      }
    }
  }
  return 0;
}
