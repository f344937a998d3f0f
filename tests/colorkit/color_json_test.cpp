// JSON forms of the colour records: keys, order and absent names.
#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "colorkit/lab_color.h"
#include "colorkit/spectral_curve.h"

namespace bridge::colorkit {
namespace {

// Runs a value through the writeJson overload for its type and takes the finished text, so the
// tests compare exact bytes, key order included.
template <class T>
std::string encode(const T& value) {
  json::Writer w;
  writeJson(w, value);
  return w.take();
}

TEST(ColorJsonTest, RecordsWriteTheirKeysInOrder) {
  // The keys say d50 whatever the illuminant is, here d65, and the degree sign is written as its
  // raw UTF-8 bytes. An absent name becomes null rather than being left out, as the next check
  // shows.
  EXPECT_EQ(encode(LabColor{50, 2.5, -0.25, "d65", TenDegree}),
            "{\"d50L\":50,\"d50a\":2.5,\"d50b\":-0.25,\"illuminant\":\"d65\",\"observer\":\"10\xC2\xB0\"}");
  EXPECT_EQ(encode(LabColor{1, 2, 3}),
            R"({"d50L":1,"d50a":2,"d50b":3,"illuminant":null,"observer":null})");
  EXPECT_EQ(encode(LCH{50, 10, 270}), R"({"L":50,"C":10,"H":270})");
  EXPECT_EQ(encode(LabColor{1, 2, 3}.WithBatch("b<1>")),
            R"({"device_lab":{"d50L":1,"d50a":2,"d50b":3,"illuminant":null,"observer":null},)"
            R"("device_batch":"b\u003c1\u003e"})");
  // JSON numbers have an unpadded exponent, 1e-7, unlike the 1e-07 of the text forms.
  EXPECT_EQ(encode(SpectralCurve{400, 10, {0.5, 1e-7}}), R"({"start":400,"step":10,"curve":[0.5,1e-7]})");
}

}  // namespace
}  // namespace bridge::colorkit
