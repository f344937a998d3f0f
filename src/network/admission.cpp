// Host and Origin admission of the web faces.
#include "network/admission.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace bridge::network {
namespace {

// Decides from the Host and Origin headers whether a web request is admitted. AdmissionRefusal
// tests Host first and looks at Origin only once Host has passed; an empty result admits, a text
// is the reason for refusal. Header values enter that text only through quoted.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One to five ASCII digits, so the empty port of "localhost:" fails.
bool digits(std::string_view s) {
  return !s.empty() && s.size() <= 5 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "name" or "name:port", where name is one of the loopback spellings.
bool loopbackHost(std::string_view host) {
  std::string_view name = host;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets stay in the name: "[::1]:8080" splits into "[::1]" and ":8080".
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    // After the bracket only nothing or a colon with a port may follow, so "[::1]x" is refused.
    if (!rest.empty() && !(rest.starts_with(':') && digits(rest.substr(1)))) return false;
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon. An IPv6 address without brackets therefore fails: "::1" leaves
    // ":1" as its port, which is not all digits.
    if (!digits(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  // Only "localhost" contains letters, so only it needs the comparison that ignores case.
  return equalsNoCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

bool ownOrigin(std::uint16_t port, std::string_view origin) {
  // The origin must equal one of these whole strings, so another scheme or port does not count as
  // the service's own.
  const std::array<std::string, 3> own = {fmt::format("http://localhost:{}", port),
                                          fmt::format("http://127.0.0.1:{}", port),
                                          fmt::format("http://[::1]:{}", port)};
  return std::find(own.begin(), own.end(), origin) != own.end();
}

// A header value as the log shows it: quoted, cut short, control bytes as '?', so a hostile
// value cannot forge log lines or flood them.
std::string quoted(std::string_view value) {
  constexpr std::size_t kMax = 64;
  std::string out = "\"";
  // substr shortens the count when the value is shorter than kMax, so short values need no check
  // of their own.
  for (char c : value.substr(0, kMax)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  if (value.size() > kMax) out += "...";
  return out + "\"";
}

}  // namespace

std::optional<std::string> AdmissionRefusal(const AdmissionRules& rules,
                                            std::optional<std::string_view> host,
                                            std::optional<std::string_view> origin) {
  // A missing Host is refused, whereas a missing Origin is admitted below.
  if (!host) return "no Host header";
  if (!loopbackHost(*host)) return "Host " + quoted(*host) + " is not loopback";
  if (!origin) return std::nullopt;
  if (ownOrigin(rules.port, *origin)) return std::nullopt;
  const auto& allowed = rules.allowedOrigins;
  if (std::find(allowed.begin(), allowed.end(), *origin) != allowed.end()) return std::nullopt;
  return "Origin " + quoted(*origin) + " is not allowed";
}

}  // namespace bridge::network
