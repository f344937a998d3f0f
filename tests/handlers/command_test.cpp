// Client lines through the router: decoding, name matching, and the replies every client sees.
#include "handlers/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "handlers/peripheral_request.h"
#include "app/service.h"
#include "support/line_client.h"

namespace bridge::handlers {
namespace {

using namespace std::chrono_literals;

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture() : service_(makeConfig(), out_) {}
  static config::Configuration makeConfig() {
    config::Configuration c;
    c.BindAddr = "127.0.0.1";
    c.Port = 0;
    c.WebPort = 0;
    return c;
  }
  void SetUp() override {
    ASSERT_FALSE(service_.Start());
    service_.RunInBackground();
    a_ = std::make_unique<testing::LineClient>(service_.Port());
    b_ = std::make_unique<testing::LineClient>(service_.Port());
    for (int i = 0; i < 500 && service_.Counters().clients.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  }
  // Sends from client a, and checks both clients see the same reply.
  std::string ask(const std::string& line) {
    a_->send(line + "\n");
    auto got = a_->readLine();
    EXPECT_EQ(b_->readLine(), got) << line;
    return got.value_or("<no reply>");
  }

  // Declared before service_, which is built with it, so the stream exists first and is destroyed
  // last.
  std::ostringstream out_;
  app::Service service_;
  std::unique_ptr<testing::LineClient> a_, b_;
};

// null decodes to a command with an empty name and is therefore unknown, whereas a number as the
// name or an array as the line is malformed. Names are not trimmed: the trailing space makes
// GETCONFIGURATION unknown.
TEST_F(ServiceFixture, RepliesGoToEveryClient) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {R"({"command":"GETCONFIGURATION"})",
       R"({"event":"GETCONFIGURATION","payload":{"address":"127.0.0.1","keep_alive":false,"port":0,"serials":[],"verbose":false,"version":"0.3.5"}})"},
      {R"({"Command":"getConfiguration"})",
       R"({"event":"getConfiguration","payload":{"address":"127.0.0.1","keep_alive":false,"port":0,"serials":[],"verbose":false,"version":"0.3.5"}})"},
      {"null", R"({"event":"","error_code":"ek-unknown-command"})"},
      {R"({"command":1})", R"({"event":"","error_code":"ek-malformed-request"})"},
      {"[1]", R"({"event":"","error_code":"ek-malformed-request"})"},
      {R"({"command":"GETCONFIGURATION "})", R"({"event":"GETCONFIGURATION ","error_code":"ek-unknown-command"})"},
      {R"({"command":"nope","parameters":{"a":1}})", R"({"event":"nope","error_code":"ek-unknown-command"})"},
      {R"({"command":"<b>"})", R"({"event":"\u003cb\u003e","error_code":"ek-unknown-command"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
}

TEST_F(ServiceFixture, CarriageReturnBeforeNewlineIsWhitespace) {
  a_->send("{\"command\":\"GETCONFIGURATION\"}\r\n");
  EXPECT_EQ(a_->readLine().value_or("").rfind(R"({"event":"GETCONFIGURATION","payload":)", 0), 0u);
}

TEST_F(ServiceFixture, BlankLinesAreKeepAlivesNotCommands) {
  // A terminal's Enter or a keep-alive newline must not send an error to every client.
  a_->send("\n\r\n  \t\r\n{\"command\":\"GETCONFIGURATION\"}\n");
  // An error for any of the blank lines would arrive first and fail this check. b is read as well,
  // since errors are broadcast too.
  EXPECT_EQ(a_->readLine().value_or("").rfind(R"({"event":"GETCONFIGURATION","payload":)", 0), 0u);
  EXPECT_EQ(b_->readLine().value_or("").rfind(R"({"event":"GETCONFIGURATION","payload":)", 0), 0u);
}

TEST(DecodeCommandTest, KeepsNameAndRawParameters) {
  Command c;
  ASSERT_FALSE(c.Decode(R"({"COMMAND":"scan","parameters": {"serial" : "ab"} })"));
  EXPECT_EQ(c.CommandName, "scan");
  EXPECT_EQ(c.Parameters(), R"({"serial" : "ab"})");
  // Read from the line's own document: nothing is parsed again.
  ASSERT_TRUE(c.ParametersObject());
  std::string serial;
  EXPECT_TRUE(c.ParametersObject()->text("serial", serial));
  EXPECT_EQ(serial, "ab");
  Command absent;
  ASSERT_FALSE(absent.Decode(R"({"command":"x"})"));
  EXPECT_TRUE(absent.Parameters().empty());
  EXPECT_FALSE(absent.ParametersObject());
  // A line decoded again into the same command forgets the first one.
  ASSERT_FALSE(c.Decode(R"({"command":"y","parameters":null})"));
  EXPECT_EQ(c.Parameters(), "null");
  ASSERT_TRUE(c.ParametersObject());
  EXPECT_TRUE(c.ParametersObject()->isNull());
}

// A command's "id" comes back in the reply written for it, right after "event", success or error;
// the same command without one gets exactly the bytes it always got.
TEST_F(ServiceFixture, RepliesCarryTheirCommandsIdAndAreOtherwiseUnchanged) {
  const struct {
    const char* command;  // the line without its closing brace
    const char* reply;    // the reply to it without an id
  } cases[] = {
      {R"({"command":"GETCONFIGURATION")",
       R"({"event":"GETCONFIGURATION","payload":{"address":"127.0.0.1","keep_alive":false,"port":0,"serials":[],"verbose":false,"version":"0.3.5"}})"},
      {R"({"command":"nope","parameters":{"a":1})", R"({"event":"nope","error_code":"ek-unknown-command"})"},
      {R"({"command":"CONNECT")", R"({"event":"CONNECT","error_code":"ek-malformed-request","payload":null})"},
      {R"({"command":"DISCONNECT","parameters":{"serial":"1E00"})",
       R"({"event":"DISCONNECT","error_code":"ek-invalid-parameters","payload":{"serial":"1E00"}})"},
      {R"({"command":"STARTBLUETOOTHDISCOVERY")", R"({"event":"STARTBLUETOOTHDISCOVERY","error_code":"serial port closed"})"},
  };
  const struct {
    const char* sent;  // as the command carries it
    const char* back;  // as the reply carries it
  } ids[] = {{R"("dash-1")", R"("dash-1")"},
             {"42", "42"},
             {"-0", "0"},
             {R"("a\u003c\"b")", R"("a\u003c\"b")"},
             {R"("\u0041")", R"("A")"},
             {R"("")", R"("")"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(ask(std::string(c.command) + "}"), c.reply);
    const std::string reply = c.reply;
    const std::size_t after_event = reply.find("\",") + 1;
    for (const auto& id : ids) {
      SCOPED_TRACE(id.sent);
      const std::string expected = reply.substr(0, after_event) + ",\"id\":" + id.back + reply.substr(after_event);
      EXPECT_EQ(ask(std::string(c.command) + ",\"id\":" + id.sent + "}"), expected);
    }
  }
  // Keys match without letter case, a later one wins, and null is no id.
  EXPECT_EQ(ask(R"({"command":"nope","ID":1,"iD":2})"), R"({"event":"nope","id":2,"error_code":"ek-unknown-command"})");
  EXPECT_EQ(ask(R"({"command":"nope","id":null})"), R"({"event":"nope","error_code":"ek-unknown-command"})");
  // An id that is no id makes the line no command; nothing runs.
  EXPECT_EQ(ask(R"({"command":"nope","id":1.5})"), R"({"event":"","error_code":"ek-malformed-request"})");
}

TEST(DecodeCommandTest, RequestIds) {
  const std::string longest(kMaxIdBytes, 'x');
  const struct {
    std::string line;
    bool ok;
    std::string id;
  } cases[] = {
      {R"({"command":"x"})", true, ""},
      {R"({"command":"x","id":"q-7"})", true, R"("q-7")"},
      {R"({"command":"x","id":-9223372036854775808})", true, "-9223372036854775808"},
      {R"({"command":"x","id":")" + longest + R"("})", true, "\"" + longest + "\""},
      {R"({"command":"x","id":")" + longest + R"(x"})", false, ""},
      {R"({"command":"x","id":"\u00e9"})", true, "\"\u00e9\""},  // 2 bytes of the 64
      {R"({"command":"x","id":9223372036854775808})", false, ""},
      {R"({"command":"x","id":1e3})", false, ""},
      {R"({"command":"x","id":true})", false, ""},
      {R"({"command":"x","id":[1]})", false, ""},
      {R"({"command":"x","id":{"a":1}})", false, ""},
      {R"({"command":"x","id":1,"id":"bad\u0000"})", true, R"("bad\u0000")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Command command;
    ASSERT_EQ(!command.Decode(c.line), c.ok);
    if (c.ok) {
      EXPECT_EQ(command.Id, c.id);
    }
  }
}

// Malformed means the wrong JSON shape, such as a number for the serial. Invalid means the shape
// is acceptable but the serial is missing or is not exactly 12 hexadecimal digits: the 11 digits
// of 0a1b2c3d4e5 fail, and one more digit passes and is upper-cased.
TEST(PeripheralRequestTest, DecodingRules) {
  const struct {
    const char* parameters;  // nullptr: key absent
    const char* error;       // "" = ok
    const char* serial;
  } cases[] = {
      {nullptr, "ek-malformed-request", ""},
      {"null", "ek-invalid-parameters", ""},
      {R"({"serial":"0a1b2c3d4e5"})", "ek-invalid-parameters", ""},
      {R"({"serial":"0a1b2c3d4e5f"})", "", "0A1B2C3D4E5F"},
      {R"({"SERIAL":"0a1b2c3d4e5f"})", "", "0A1B2C3D4E5F"},
      {R"({"serial":12})", "ek-malformed-request", ""},
      {R"("0A1B2C3D4E5F")", "ek-malformed-request", ""},
      {R"({"serial":"0a1b2c3d4e5f","other":[1,2]})", "", "0A1B2C3D4E5F"},
      {R"({"serial":"09afAF09afAF"})", "", "09AFAF09AFAF"},
      // Only a serial the adapter can mean may be written into its commands.
      {R"({"serial":"0A1B2C3D4E5F,FEC5$RGBON,3B, A,48,FF73$"})", "ek-invalid-parameters", ""},
      {R"({"serial":"0A1B2C3D4E5F0"})", "ek-invalid-parameters", ""},
      {R"({"serial":"0A1B2C3D4E5G"})", "ek-invalid-parameters", ""},
      {R"({"serial":"0A1B2C3D4E5 "})", "ek-invalid-parameters", ""},
      {R"({"serial":"0A1B2C3D4E5\n"})", "ek-invalid-parameters", ""},
      {R"({"serial":"0x1B2C3D4E5F"})", "ek-invalid-parameters", ""},
      {R"({"serial":"-A1B2C3D4E5F"})", "ek-invalid-parameters", ""},
      // U+FB00 upper-cases to "FF": the client's text itself must be hexadecimal.
      {R"({"serial":"0A1B2C3D4E\ufb00"})", "ek-invalid-parameters", ""},
      {R"({"serial":"\uff10A1B2C3D4E5F"})", "ek-invalid-parameters", ""},
  };
  for (const auto& c : cases) {
    // An absent key becomes empty text, the same form DecodeCommand gives a line without
    // parameters.
    Command command{"CONNECT", c.parameters ? c.parameters : ""};
    auto r = NewPeripheralRequest(command);
    if (*c.error) {
      EXPECT_EQ(r.error().text(), c.error) << (c.parameters ? c.parameters : "<absent>");
    } else {
      ASSERT_TRUE(r.ok()) << c.parameters;
      EXPECT_EQ(r->Serial, c.serial);
    }
  }
}

}  // namespace
}  // namespace bridge::handlers
