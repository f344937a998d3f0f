// The first-bytes classifier of the client port.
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

}  // namespace

Face ClassifyFirstBytes(std::string_view bytes, std::size_t maxUndecided) {
  constexpr std::string_view kVersion = "HTTP/";
  // Methods are short words; a longer run of letters is a line (of garbage) from a line client.
  constexpr std::size_t kMaxMethod = 32;
  // Only the first maxUndecided bytes count, so a decision never changes as more bytes arrive.
  bytes = bytes.substr(0, maxUndecided);
  std::size_t i = 0;
  while (i < bytes.size() && tokenChar(bytes[i])) ++i;
  if (i == 0 && !bytes.empty()) return Face::Lines;  // a JSON line starts with '{' or a blank
  if (i > kMaxMethod) return Face::Lines;
  if (i < bytes.size() && bytes[i] != ' ') return Face::Lines;
  const std::size_t target = i + 1;
  std::size_t j = target;
  while (j < bytes.size() && targetChar(bytes[j])) ++j;
  if (j < bytes.size() && (j == target || bytes[j] != ' ')) return Face::Lines;
  const std::size_t version = j + 1;
  if (version < bytes.size()) {
    const std::string_view seen = bytes.substr(version, kVersion.size());
    if (seen != kVersion.substr(0, seen.size())) return Face::Lines;
    if (seen.size() == kVersion.size()) return Face::Http;
  }
  return bytes.size() >= maxUndecided ? Face::Http : Face::Undecided;
}

}  // namespace bridge::network
