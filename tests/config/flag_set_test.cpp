// FlagSet behaviour the service's own option table does not reach: the arguments left over, and
// the listing layout of one-letter switches, named values and multi-line help.
#include "config/flag_set.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>
#include <vector>

namespace bridge::config {
namespace {

TEST(FlagSet, KeepsTheArgumentsAfterParsingStops) {
  const std::pair<std::vector<std::string_view>, std::vector<std::string>> cases[] = {
      {{"-n=3", "a", "-n=4"}, {"a", "-n=4"}},
      {{"-q", "--", "-n=4"}, {"-n=4"}},  // "--" itself is consumed
      {{"-", "x"}, {"-", "x"}},
      {{"-n", "3"}, {}},
  };
  for (const auto& [args, rest] : cases) {
    std::int64_t n = 0;
    bool q = false;
    FlagSet flags("prog");
    flags.int64Var(&n, "n", "count");
    flags.boolVar(&q, "q", "quiet");
    std::ostringstream err;
    EXPECT_TRUE(flags.parse(args, err).ok()) << err.str();
    EXPECT_EQ(flags.args(), rest);
  }
}

TEST(FlagSet, ListingLayout) {
  bool q = true;
  std::int64_t n = 0;
  std::string dir = "/tmp";
  std::string empty;
  FlagSet flags("prog");
  flags.stringVar(&dir, "dir", "store `files` here");
  flags.boolVar(&q, "q", "quiet");
  flags.int64Var(&n, "n", "how many\nat most");
  flags.stringVar(&empty, "e", "only an `unterminated name");
  std::ostringstream out;
  flags.usage(out);
  EXPECT_EQ(out.str(),
            "Usage of prog:\n"
            "  -dir files\n"
            "    \tstore files here (default \"/tmp\")\n"
            "  -e string\n"
            "    \tonly an `unterminated name\n"
            "  -n int\n"
            "    \thow many\n"
            "    \tat most\n"
            "  -q\tquiet (default true)\n");
}

}  // namespace
}  // namespace bridge::config
