// Listen addresses: the hosts the service binds without asking the resolver.
#include "network/listen_address.h"

#include <gtest/gtest.h>

namespace bridge::network {
namespace {

TEST(LiteralAddress, LiteralsAndLocalhostNeedNoLookup) {
  const struct {
    const char* host;
    const char* address;  // nullptr: left to the resolver
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"},   {"::1", "::1"},
      {"fe80::1", "fe80::1"},     {"localhost", "127.0.0.1"}, {"LocalHost", "127.0.0.1"},
      {"localhost.", nullptr},    {"host.invalid", nullptr},  {"127.1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto address = LiteralAddress(c.host);
    if (c.address == nullptr) {
      EXPECT_FALSE(address) << c.host;
    } else {
      ASSERT_TRUE(address) << c.host;
      EXPECT_EQ(address->to_string(), c.address) << c.host;
    }
  }
}

}  // namespace
}  // namespace bridge::network
