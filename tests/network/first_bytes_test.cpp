// The first-bytes classifier: every prefix of a request line waits, anything a JSON-lines client
// sends is lines at once, and a would-be request line is never left undecided past the bound.
#include "network/first_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace bridge::network {
namespace {

constexpr std::size_t kBound = 64;

TEST(ClassifyFirstBytes, TellsTheFaceFromTheFirstLine) {
  const struct {
    std::string bytes;
    Face face;
  } cases[] = {
      {"{\"command\":\"SHUTDOWN\"}\n", Face::Lines},
      {" {\"command\":1}", Face::Lines},
      {"\n", Face::Lines},
      {"\r\n{}", Face::Lines},
      {"GET / HTTP/1.1\r\n", Face::Http},
      {"POST /x?{\"command\":\"SHUTDOWN\"} HTTP/1.0\r\n", Face::Http},
      {"PRI * HTTP/2.0\r\n", Face::Http},
      {"get / HTTP/", Face::Http},  // methods are case-sensitive tokens, but any token counts
      {"GET / HTTP", Face::Undecided},
      {"GET /", Face::Undecided},
      {"GET ", Face::Undecided},
      {"G", Face::Undecided},
      {"", Face::Undecided},
      {"GET\n", Face::Lines},
      {"GET  / HTTP/1.1", Face::Lines},  // an empty target: no request line
      {"GET / HTTQ/1.1", Face::Lines},
      {"GET / \n", Face::Lines},
      {"GET /a\tb HTTP/1.1", Face::Lines},
      {"hello world\n", Face::Lines},
      {"SHUTDOWN\n", Face::Lines},
      // Still a possible request line at the bound: refused as HTTP, never read as lines.
      {"GET /" + std::string(kBound, 'a'), Face::Http},
      {"GET " + std::string(kBound, '/'), Face::Http},
      // What follows the bound changes nothing (found by fuzzing: a bad byte after it).
      {"GET /" + std::string(kBound, 'a') + "\n", Face::Http},
      // A run of letters longer than any method is a line client's (garbage) line.
      {std::string(kBound, 'G'), Face::Lines},
      {std::string(33, 'x'), Face::Lines},
      {std::string(32, 'x'), Face::Undecided},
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
