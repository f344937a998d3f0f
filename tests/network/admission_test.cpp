// Host and Origin admission of the web faces.
#include "network/admission.h"

#include <gtest/gtest.h>

namespace bridge::network {
namespace {

TEST(AdmissionRefusal, HostMustBeLoopbackAndOriginOwnOrListed) {
  const AdmissionRules rules{9100, {"http://127.0.0.2:8765", "https://qc.example.com"}};
  using Opt = std::optional<std::string_view>;
  const struct {
    Opt host;
    Opt origin;
    bool admitted;
  } cases[] = {
      {"localhost:9100", std::nullopt, true},  // curl, a script: no Origin, not a web page
      {"localhost", std::nullopt, true},
      {"LocalHost:1", std::nullopt, true},
      {"127.0.0.1:9100", "http://127.0.0.1:9100", true},
      {"[::1]:9100", "http://[::1]:9100", true},
      {"[::1]", "http://localhost:9100", true},
      {"localhost:9100", "http://127.0.0.2:8765", true},
      {"localhost:9100", "https://qc.example.com", true},
      // DNS rebinding: a page of evil.example whose name now points at 127.0.0.1.
      {"evil.example:9100", "http://evil.example:9100", false},
      {"evil.example:9100", std::nullopt, false},
      {"127.0.0.2:9100", std::nullopt, false},
      {"localhost.evil.example", std::nullopt, false},
      {"localhost:9100x", std::nullopt, false},
      {"localhost:", std::nullopt, false},
      {"[::1", std::nullopt, false},
      {"[::1]x", std::nullopt, false},
      {"", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
      // Cross-site pages, sandboxed frames and near misses of the own and listed origins.
      {"localhost:9100", "null", false},
      {"localhost:9100", "http://evil.example", false},
      {"localhost:9100", "http://localhost:9101", false},
      {"localhost:9100", "https://localhost:9100", false},
      {"localhost:9100", "http://localhost:9100/", false},
      {"localhost:9100", "http://127.0.0.2:8766", false},
      {"localhost:9100", "https://qc.example.com.evil.example", false},
      {"localhost:9100", "HTTPS://QC.EXAMPLE.COM", false},
      {"localhost:9100", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host.value_or("<none>")) + " / " + std::string(c.origin.value_or("<none>")));
    const auto refusal = AdmissionRefusal(rules, c.host, c.origin);
    EXPECT_EQ(!refusal.has_value(), c.admitted) << refusal.value_or("");
  }
}

// A hostile header value reaches the log quoted, cut short and without control bytes.
TEST(AdmissionRefusal, ReasonQuotesTheValueSafely) {
  const auto refusal = AdmissionRefusal({9100, {}}, "evil\r\n[SERVER] forged" + std::string(200, 'x'), std::nullopt);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->find('\n'), std::string::npos);
  EXPECT_LT(refusal->size(), 120u);
  EXPECT_NE(refusal->find("\"evil??[SERVER] forged"), std::string::npos) << *refusal;
}

}  // namespace
}  // namespace bridge::network
