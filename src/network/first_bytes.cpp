// The first-bytes classifier of the line port.
#include "network/first_bytes.h"

namespace bridge::network {
namespace {

// RFC 9110 tchar: what a method name is made of.
bool tokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A request target is visible ASCII (browsers percent-encode the rest); anything from 0x80 on is
// let through too, as lenient servers read it.
bool targetChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7f;
}

// JSON whitespace, an object, or the first byte of any other JSON value (which is answered as
// not being a command, but is still a line of JSON).
bool beginsJson(char c) {
  return std::string_view(" \t\r\n{[\"-0123456789tfn").find(c) != std::string_view::npos;
}

// The bytes begin with an upper-case letter: they may be a request line. Undecided while they
// may still be one, Http once they are, Refused as soon as they cannot be (or are HTTP/2's).
Face requestLine(std::string_view bytes, std::size_t maxUndecided) {
  constexpr std::string_view kVersion = "HTTP/";
  // Methods are short words; a longer run of letters is no request line.
  constexpr std::size_t kMaxMethod = 32;
  std::size_t i = 0;
  while (i < bytes.size() && tokenChar(bytes[i])) ++i;
  if (i > kMaxMethod) return Face::Refused;
  if (i < bytes.size() && bytes[i] != ' ') return Face::Refused;
  const std::size_t target = i + 1;
  std::size_t j = target;
  while (j < bytes.size() && targetChar(bytes[j])) ++j;
  if (j < bytes.size()) {
    if (j == target || bytes[j] != ' ') return Face::Refused;
    // "PRI * HTTP/2.0": an HTTP/2 client with prior knowledge would not understand an HTTP/1
    // answer.
    if (bytes.substr(0, j) == "PRI *") return Face::Refused;
  }
  const std::size_t version = j + 1;
  if (version < bytes.size()) {
    const std::string_view seen = bytes.substr(version, kVersion.size());
    if (seen != kVersion.substr(0, seen.size())) return Face::Refused;
    if (seen.size() == kVersion.size()) return Face::Http;
  }
  return bytes.size() >= maxUndecided ? Face::Http : Face::Undecided;
}

}  // namespace

Face ClassifyFirstBytes(std::string_view bytes, std::size_t maxUndecided) {
  if (bytes.empty()) return Face::Undecided;
  if (beginsJson(bytes.front())) return Face::Lines;
  if (bytes.front() < 'A' || bytes.front() > 'Z') return Face::Refused;
  // Only the first maxUndecided bytes count, so a decision never changes as more bytes arrive.
  return requestLine(bytes.substr(0, maxUndecided), maxUndecided);
}

}  // namespace bridge::network
