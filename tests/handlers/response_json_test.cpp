// Tests of the client edge: the envelope's key order and omitted fields, each payload kind as
// clients see it, a failed encoding, and the bound write.
#include "handlers/response_json.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handlers/calibration.h"
#include "utils/errors.h"

namespace bridge::handlers {
namespace {

using utils::Response;

TEST(ResponseJsonTest, EventOnly) {
  EXPECT_EQ(EncodeResponse(Response("GETTETHRIN")), R"({"event":"GETTETHRIN"})");
  // The event key is written even when its value is empty, whereas error_code and payload stay out
  // until they are set.
  EXPECT_EQ(EncodeResponse(Response()), R"({"event":""})");
}

TEST(ResponseJsonTest, ErrorResponseWithEmptyEvent) {
  EXPECT_EQ(EncodeResponse(utils::NewErrorResponse("", utils::ErrMalformedJSON)),
            R"({"event":"","error_code":"ek-malformed-request"})");
}

TEST(ResponseJsonTest, WithAndWithErrorKeepBothInEnvelopeOrder) {
  Response r("scan");
  r.With(utils::RawJsonPayload{R"({"serial":"AB"})"}).WithError(utils::ErrInvalidParameters);
  EXPECT_EQ(EncodeResponse(r), R"({"event":"scan","error_code":"ek-invalid-parameters","payload":{"serial":"AB"}})");
  // An error set first keeps its place when a payload follows.
  Response e("CONNECT");
  e.WithError(utils::SerialPortClosed).With(utils::BytesPayload{{1, 2}});
  // Byte payloads go out as base64: bytes 01 02 split into the six-bit groups 0, 16 and 8, which
  // are A, Q and I, and one = pads to four characters.
  EXPECT_EQ(EncodeResponse(e), R"({"event":"CONNECT","error_code":"serial port closed","payload":"AQI="})");
}

TEST(ResponseJsonTest, PayloadTableKeysComeOutSorted) {
  Response r("DiscoveredPeripheral");
  // Keys are ordered by byte value, so upper-case Z (0x5A) comes before lower-case d (0x64) and
  // Zeta leads although it was added last.
  r.With(utils::FieldsPayload{{"serial", "X"}, {"rssi", std::int64_t{-60}}, {"device_type", "lumeno"}, {"Zeta", "z"}});
  EXPECT_EQ(EncodeResponse(r),
            R"({"event":"DiscoveredPeripheral","payload":{"Zeta":"z","device_type":"lumeno",)"
            R"("rssi":-60,"serial":"X"}})");
}

TEST(ResponseJsonTest, RawPayloadIsCompacted) {
  Response r("CONNECT");
  // Blanks are dropped only outside strings, and < is escaped. The number keeps its own text;
  // printing it again from a double would lose the final zero of 1.50.
  r.With(utils::RawJsonPayload{"{ \"serial\" : \"a<b\" ,\n \"n\" : 1.50 }"});
  EXPECT_EQ(EncodeResponse(r), R"({"event":"CONNECT","payload":{"serial":"a\u003cb","n":1.50}})");
  Response absent("CONNECT");
  // Empty raw text still counts as a payload that was set, so the key stays, with null as its
  // value.
  absent.With(utils::RawJsonPayload{""});
  EXPECT_EQ(EncodeResponse(absent), R"({"event":"CONNECT","payload":null})");
}

TEST(ResponseJsonTest, NonFinitePayloadNumberGivesEmptyText) {
  Response r("SETCALIBRATION");
  // JSON has no form for NaN, so one such number empties the whole text and no partial envelope
  // comes out.
  r.With(std::make_shared<const CalibrationPassed>(
      CalibrationPassed{"AB", {{"white", std::numeric_limits<double>::quiet_NaN(), 6}}}));
  EXPECT_EQ(EncodeResponse(r), "");
}

TEST(ResponseJsonTest, SenseValuesAreNeverSerialised) {
  Response r("Scan");
  r.With(utils::SenseValuePayload{{1, 2, 3}});
  EXPECT_EQ(EncodeResponse(r), R"({"event":"Scan","payload":{}})");
  const auto* sense = std::get_if<utils::SenseValuePayload>(&r.Payload);
  ASSERT_NE(sense, nullptr);
  EXPECT_EQ(sense->SenseValues, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::get_if<utils::BytesPayload>(&r.Payload), nullptr);
}

TEST(ResponseJsonTest, SocketResponseHandsItselfToTheBroadcast) {
  std::vector<std::string> sent;
  utils::SocketResponse r("getTethrin", [&](const Response& reply) { sent.push_back(EncodeResponse(reply)); });
  r.WithError(utils::SerialPortClosed);
  r.Write();
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"event":"getTethrin","error_code":"serial port closed"})"}));
}

TEST(ResponseJsonDeathTest, UnboundSocketResponseStops) {
  // A default-built response has no callback to write to. EXPECT_DEATH runs the statement in a
  // child process, so the test runner survives, and matches the message against the child's
  // stderr.
  EXPECT_DEATH(utils::SocketResponse().Write(), "socket is null");
}

}  // namespace
}  // namespace bridge::handlers
