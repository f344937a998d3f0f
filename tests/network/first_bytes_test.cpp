// The first-bytes classifier of the line port: what can begin a JSON line is lines at once, every
// prefix of a request line waits, everything else is refused at its first byte, and a would-be
// request line is never left undecided past the bound.
#include "network/first_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace bridge::network {
namespace {

constexpr std::size_t kBound = 64;

TEST(ClassifyFirstBytes, TellsTheFaceFromTheFirstBytes) {
  const struct {
    std::string bytes;
    Face face;
  } cases[] = {
      {"{\"command\":\"SHUTDOWN\"}\n", Face::Lines},
      {" {\"command\":1}", Face::Lines},
      {"\n", Face::Lines},
      {"\r\n{}", Face::Lines},
      {"null\n", Face::Lines},
      {"[1]", Face::Lines},  // JSON, though no command: its first line closes the connection
      {"-1", Face::Lines},
      {"GET / HTTP/1.1\r\n", Face::Http},
      {"POST /x?{\"command\":\"SHUTDOWN\"} HTTP/1.0\r\n", Face::Http},
      {"GET / HTTP", Face::Undecided},
      {"GET /", Face::Undecided},
      {"GET ", Face::Undecided},
      {"G", Face::Undecided},
      {"", Face::Undecided},
      {"PRI *", Face::Undecided},
      // HTTP/2 with prior knowledge, refused once it is plain.
      {"PRI * ", Face::Refused},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", Face::Refused},
      // A TLS record (an https:// fetch from any page), binary, and text no JSON line begins with.
      {std::string("\x16\x03\x01\x02\x00\x01", 6), Face::Refused},
      {std::string("\0", 1), Face::Refused},
      {"\xef\xbb\xbf{}", Face::Refused},
      {"get / HTTP/1.1", Face::Refused},  // methods are upper case
      {"hello world\n", Face::Refused},
      {"GET\n", Face::Refused},
      {"SHUTDOWN\n", Face::Refused},
      {"GET  / HTTP/1.1", Face::Refused},  // an empty target: no request line
      {"GET / HTTQ/1.1", Face::Refused},
      {"GET / \n", Face::Refused},
      {"GET /a\tb HTTP/1.1", Face::Refused},
      // Still a possible request line at the bound: HTTP, never read as lines.
      {"GET /" + std::string(kBound, 'a'), Face::Http},
      {"GET " + std::string(kBound, '/'), Face::Http},
      // What follows the bound changes nothing (found by fuzzing: a bad byte after it).
      {"GET /" + std::string(kBound, 'a') + "\n", Face::Http},
      // A run of letters longer than any method is no request line.
      {std::string(kBound, 'G'), Face::Refused},
      {std::string(33, 'X'), Face::Refused},
      {std::string(32, 'X'), Face::Undecided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ClassifyFirstBytes(c.bytes, kBound), c.face);
  }
}

// A request line arriving a byte at a time is undecided until "HTTP/" and HTTP from there on.
TEST(ClassifyFirstBytes, EveryPrefixOfARequestLineWaits) {
  const std::string line = "DELETE /{\"command\":\"SHUTDOWN\"} HTTP/1.1\r\n";
  const std::size_t decided = line.find("HTTP/") + 5;
  for (std::size_t n = 0; n <= line.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ClassifyFirstBytes(line.substr(0, n), 1024), n < decided ? Face::Undecided : Face::Http);
  }
}

}  // namespace
}  // namespace bridge::network
