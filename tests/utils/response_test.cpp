// Tests of the response envelope: key order, omitted fields, payload kinds, failed encoding.
#include "utils/response.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/errors.h"

namespace bridge::utils {
namespace {

// A response without an error or payload leaves those keys out, but the event key is written even
// when its text is empty.
TEST(ResponseTest, EventOnly) {
  EXPECT_EQ(Response("GETTETHRIN").Bytes(), R"({"event":"GETTETHRIN"})");
  EXPECT_EQ(Response().Bytes(), R"({"event":""})");
}

TEST(ResponseTest, ErrorResponseWithEmptyEvent) {
  EXPECT_EQ(NewErrorResponse("", ErrMalformedJSON).Bytes(),
            R"({"event":"","error_code":"ek-malformed-request"})");
}

// The key order comes from the envelope, not from the order of the calls: error_code stands before
// payload either way.
TEST(ResponseTest, WithAndWithErrorKeepBothInEnvelopeOrder) {
  Response r("scan");
  r.With(std::make_shared<RawJsonPayload>(R"({"serial":"AB"})")).WithError(ErrInvalidParameters);
  EXPECT_EQ(r.Bytes(), R"({"event":"scan","error_code":"ek-invalid-parameters","payload":{"serial":"AB"}})");
  // An error set first keeps its place when a payload follows.
  Response e("CONNECT");
  // A byte payload is written as base64 text, so the bytes 1 and 2 become "AQI=".
  e.WithError(SerialPortClosed).WithNew<BytesPayload>(std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(e.Bytes(), R"({"event":"CONNECT","error_code":"serial port closed","payload":"AQI="})");
}

// Keys sort by character code, which puts the capital Z of "Zeta" before the lower-case names.
TEST(ResponseTest, PayloadTableKeysComeOutSorted) {
  Response r("DiscoveredPeripheral");
  r.WithNew<FieldsPayload>(FieldsPayload{
      {"serial", "X"}, {"rssi", std::int64_t{-60}}, {"device_type", "lumeno"}, {"Zeta", "z"}});
  EXPECT_EQ(r.Bytes(),
            R"({"event":"DiscoveredPeripheral","payload":{"Zeta":"z","device_type":"lumeno",)"
            R"("rssi":-60,"serial":"X"}})");
}

TEST(ResponseTest, RawPayloadIsCompacted) {
  Response r("CONNECT");
  r.WithNew<RawJsonPayload>("{ \"serial\" : \"a<b\" ,\n \"n\" : 1.50 }");
  EXPECT_EQ(r.Bytes(), R"({"event":"CONNECT","payload":{"serial":"a\u003cb","n":1.50}})");
  Response absent("CONNECT");
  // An empty raw text still counts as a payload, so the key appears with null instead of being
  // left out.
  absent.WithNew<RawJsonPayload>("");
  EXPECT_EQ(absent.Bytes(), R"({"event":"CONNECT","payload":null})");
}

// JSON has no form for NaN. One such number empties the whole text, even though the array and its
// first number were already written.
TEST(ResponseTest, NonFinitePayloadNumberGivesEmptyText) {
  Response r("SCAN");
  r.WithNew<FunctionPayload>([](json::Writer& w) {
    w.beginArray();
    w.number(1);
    w.number(std::numeric_limits<double>::quiet_NaN());
    w.endArray();
  });
  EXPECT_EQ(r.Bytes(), "");
}

// The values stay readable in memory through payloadAs, while the text shows an empty object.
// Asking for a different payload type gives null.
TEST(ResponseTest, SenseValuesAreNeverSerialised) {
  Response r("Scan");
  r.WithNew<SenseValuePayload>(std::vector<double>{1, 2, 3});
  EXPECT_EQ(r.Bytes(), R"({"event":"Scan","payload":{}})");
  ASSERT_NE(r.payloadAs<SenseValuePayload>(), nullptr);
  EXPECT_EQ(r.payloadAs<SenseValuePayload>()->SenseValues, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(r.payloadAs<BytesPayload>(), nullptr);
}

TEST(ResponseTest, SocketResponseHandsItsBytesToTheBroadcast) {
  std::vector<std::string> sent;
  // The callback holds a reference to sent, so sent is declared first and outlives the response.
  SocketResponse r("getTethrin", [&](std::string line) { sent.push_back(std::move(line)); });
  r.WithError(SerialPortClosed);
  r.Write();
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"event":"getTethrin","error_code":"serial port closed"})"}));
}

// A default-made response has no broadcast to call, and Write ends the process with this message.
TEST(ResponseDeathTest, UnboundSocketResponseStops) {
  EXPECT_DEATH(SocketResponse().Write(), "socket is null");
}

}  // namespace
}  // namespace bridge::utils
