// Escaping, formatting and parsing transcript lines.
#include "base/transcript_format.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"

namespace bridge::base {

namespace {

// The table serves both directions: TagWord looks up the word when a line is written,
// ParseTranscriptLine the tag when one is read. A tag without an entry would be written as "?",
// which the parser refuses as unknown.
constexpr std::array<std::pair<TranscriptTag, std::string_view>, 8> kTags{{
    {TranscriptTag::Open, "open"},
    {TranscriptTag::Adopt, "adopt"},
    {TranscriptTag::Close, "close"},
    {TranscriptTag::Lost, "lost"},
    {TranscriptTag::Tx, "tx"},
    {TranscriptTag::Rx, "rx"},
    {TranscriptTag::In, "in"},
    {TranscriptTag::Out, "out"},
}};

// Splits off the word before the next space; the rest follows the single space (or is empty).
std::string_view nextWord(std::string_view& rest) {
  // Without a space, find gives npos and substr returns all that is left. Only one space is
  // consumed, so the text of "tx COM5  A" keeps its leading space and reads back as " A".
  const auto space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return word;
}

// A tag added to the enum counts as having a port unless it is excluded here, while carriesText
// leaves a new tag out until it is listed.
bool hasPort(TranscriptTag tag) { return tag != TranscriptTag::In && tag != TranscriptTag::Out; }

// Whether the event's line ends in the bytes or text it carries (open, adopt and close name only
// their port).
bool carriesText(TranscriptTag tag) {
  return tag == TranscriptTag::Lost || tag == TranscriptTag::Tx || tag == TranscriptTag::Rx ||
         tag == TranscriptTag::In || tag == TranscriptTag::Out;
}

// "12.345678": seconds, a point and exactly six digits of microseconds.
std::optional<std::chrono::microseconds> parseTime(std::string_view word) {
  const auto point = word.find('.');
  // Exactly six decimals make the fraction a plain count of microseconds; "12.5" is refused rather
  // than read as 5 microseconds.
  if (point == std::string_view::npos || point == 0 || word.size() - point - 1 != 6) return std::nullopt;
  std::int64_t seconds = 0;
  std::int64_t micros = 0;
  const std::string_view whole = word.substr(0, point);
  const std::string_view frac = word.substr(point + 1);
  auto [p1, e1] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  auto [p2, e2] = std::from_chars(frac.data(), frac.data() + frac.size(), micros);
  // from_chars stops at the first foreign character without an error, so the end pointers are
  // compared to refuse "12x.000000". It also accepts a minus sign: "1.-00005" has six characters
  // after the point and would give -5. The ceiling on seconds keeps the multiplication below far
  // inside 64 bits.
  if (e1 != std::errc() || p1 != whole.data() + whole.size() || e2 != std::errc() ||
      p2 != frac.data() + frac.size() || seconds < 0 || seconds > 100'000'000 || micros < 0) {
    return std::nullopt;
  }
  return std::chrono::microseconds(seconds * 1'000'000 + micros);
}

}  // namespace

std::string_view TagWord(TranscriptTag tag) {
  for (const auto& [t, word] : kTags) {
    if (t == tag) return word;
  }
  return "?";
}

std::string EscapeBytes(std::string_view bytes, bool escape_space) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char ch : bytes) {
    // Where char is signed, a byte such as E9 would be negative; the unsigned value gives the hex
    // form "\xe9".
    const auto c = static_cast<unsigned char>(ch);
    // The backslash itself has to be escaped, or a backslash followed by the letter n in the data
    // would read back as a line feed.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c > 0x7E || (escape_space && c == ' ')) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> UnescapeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Any character but a backslash is copied as it stands, even one EscapeBytes would have
    // escaped, so a raw tab in a line written by hand is accepted.
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // At this point i is on the x, and both digits must lie behind it: for "\x4" the size is 3
        // and i is 1, so it is refused before reading past the end.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = HexDigitValue(text[i + 1]);
        const int lo = HexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // This leaves i on the second digit, and the loop's own increment moves past it.
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string FormatTranscriptLine(const TranscriptEvent& event) {
  const auto us = event.time.count();
  // The padding to six digits is what parseTime insists on: 1500 microseconds become "0.001500".
  std::string line = fmt::format("{}.{:06d} {}", us / 1'000'000, us % 1'000'000, TagWord(event.tag));
  if (event.tag == TranscriptTag::In) {
    line += fmt::format(" c{}", event.connection);
  } else if (hasPort(event.tag)) {
    line += ' ';
    // The port must stay one word, because the parser cuts it off at the next space.
    line += EscapeBytes(event.port, /*escape_space=*/true);
  }
  if (carriesText(event.tag)) {
    line += ' ';
    line += EscapeBytes(event.text);
  }
  return line;
}

std::optional<TranscriptEvent> ParseTranscriptLine(std::string_view line, std::string& error) {
  error.clear();
  // Dropping the CR of a CRLF file loses no data, since a CR belonging to the text is written as
  // an escape.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Comments, and the writer's own note of dropped events ("[WARNING] ..."), are not events.
  if (line.empty() || line.front() == '#' || line.front() == '[') return std::nullopt;
  std::string_view rest = line;
  TranscriptEvent event;
  const auto time = parseTime(nextWord(rest));
  if (!time) {
    error = "no time stamp (seconds with six decimals)";
    return std::nullopt;
  }
  event.time = *time;
  const std::string_view tag = nextWord(rest);
  bool known = false;
  for (const auto& [t, word] : kTags) {
    if (word == tag) {
      event.tag = t;
      known = true;
    }
  }
  if (!known) {
    error = "unknown tag \"" + std::string(tag) + "\"";
    return std::nullopt;
  }
  if (event.tag == TranscriptTag::In) {
    const std::string_view conn = nextWord(rest);
    std::uint64_t n = 0;
    // The size test keeps the pointer behind the c within the word; an empty word or a lone "c"
    // takes the error value instead. "c12" gives 12, and "c12x" fails because p stops at the x.
    auto [p, ec] = conn.size() > 1 ? std::from_chars(conn.data() + 1, conn.data() + conn.size(), n)
                                   : std::from_chars_result{conn.data(), std::errc::invalid_argument};
    if (conn.empty() || conn.front() != 'c' || ec != std::errc() || p != conn.data() + conn.size()) {
      error = "an \"in\" line names its connection as cN";
      return std::nullopt;
    }
    event.connection = n;
  } else if (hasPort(event.tag)) {
    auto port = UnescapeBytes(nextWord(rest));
    if (!port || port->empty()) {
      error = "no port name";
      return std::nullopt;
    }
    event.port = std::move(*port);
  }
  if (!carriesText(event.tag)) {
    // nextWord has already taken one space after the port, so "open COM5 " passes and "open COM5
    // x" does not.
    if (!rest.empty()) {
      error = "\"" + std::string(tag) + "\" names only its port";
      return std::nullopt;
    }
    return event;
  }
  auto text = UnescapeBytes(rest);
  if (!text) {
    error = "a malformed escape (\\\\, \\r, \\n, \\t or \\xHH)";
    return std::nullopt;
  }
  event.text = std::move(*text);
  return event;
}

}  // namespace bridge::base
