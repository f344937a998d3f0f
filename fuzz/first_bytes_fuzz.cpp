// Fuzzes the line port's guard: the first-bytes classifier on every prefix of the input (a
// decision, once made, must never change as more bytes arrive, nothing stays undecided past the
// bound, only what can begin a JSON line is read as lines, and TLS and HTTP/2 are refused), the
// received text as the log shows it, and Host/Origin admission on header values cut from the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <string>
#include <string_view>

#include "base/text.h"
#include "network/admission.h"
#include "network/first_bytes.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bridge::network;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kBound = 256;
  Face decided = Face::Undecided;
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const Face face = ClassifyFirstBytes(bytes.substr(0, n), kBound);
    if (decided != Face::Undecided) check(face == decided);
    if (n >= kBound) check(face != Face::Undecided);
    decided = face;
  }
  // A request line is never read as lines (what a browser sends must never run); lines start
  // only as JSON does; a TLS record and the HTTP/2 preface are refused outright.
  if (bytes.starts_with("POST / HTTP/1.1")) check(decided == Face::Http);
  if (decided == Face::Lines) {
    check(std::string_view(" \t\r\n{[\"-0123456789tfn").find(bytes.front()) != std::string_view::npos);
  }
  if (bytes.starts_with("\x16") || bytes.starts_with("PRI * ")) check(decided == Face::Refused);

  // What reaches the log: bounded, and no control byte or raw binary in it.
  const std::string logged = bridge::base::LogSafeText(bytes, 64);
  check(logged.size() <= 64 * 4 + 32);
  for (const char c : logged) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  if (bridge::base::LogSafe(bytes, 64)) check(logged == bytes);

  const std::size_t cut = bytes.find('\n');
  const std::string_view host = bytes.substr(0, cut);
  const std::string_view origin = cut == std::string_view::npos ? std::string_view{} : bytes.substr(cut + 1);
  const AdmissionRules rules{9100, {"http://127.0.0.2:8765"}};
  const auto refusal = AdmissionRefusal(rules, host, origin);
  if (refusal) check(refusal->find('\n') == std::string::npos && refusal->size() < 200);
  if (!refusal) {  // admitted: the Host names loopback
    std::string lower(host);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    check(lower.starts_with("localhost") || lower.starts_with("127.0.0.1") || lower.starts_with("[::1]"));
  }
  return 0;
}
