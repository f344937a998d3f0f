// Tests of reply framing, field splitting and the line checksum test. The frame tests build a
// byte stream of replies, damage it (one corrupted byte, garbage, stray ETX, an overflowing run)
// and feed it in chunks of every size, checking that the replies after the damage always arrive.
#include "usbserial/line_format.h"
#include "usbserial/reply_router.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace bridge::usbserial {
namespace {

using Messages = std::vector<std::string>;

std::string Frame(std::string_view text) {
  std::string out(1, STX);
  out += text;
  out += ETX;
  return out;
}

std::string Stream(const Messages& messages) {
  std::string out;
  for (const std::string& m : messages) out += Frame(m);
  return out;
}

// The receiving end: a buffer fed chunk by chunk, with every message taken out after each chunk.
class Receiver {
 public:
  explicit Receiver(bool verbose = false) : log_(out_, verbose) {}

  // Appends `chunk`, then extracts until nothing is left; checks the bound on the way.
  void Feed(std::string_view chunk) {
    buffer_.append(chunk);
    while (auto message = ExtractMessage(buffer_, log_)) {
      EXPECT_FALSE(message->empty()) << "empty frames yield no message";
      messages_.push_back(std::move(*message));
    }
    EXPECT_LE(buffer_.size(), kMaxReceiveBuffer);
  }

  // Feeds the whole stream in chunks of `chunk_size` bytes (the last one may be shorter).
  void FeedInChunks(std::string_view stream, std::size_t chunk_size) {
    for (std::size_t at = 0; at < stream.size(); at += chunk_size) {
      Feed(stream.substr(at, chunk_size));
    }
  }

  const Messages& messages() const { return messages_; }
  std::string& buffer() { return buffer_; }
  std::string logged() const { return out_.str(); }
  base::Log& log() { return log_; }

 private:
  std::ostringstream out_;
  base::Log log_;
  std::string buffer_;
  Messages messages_;
};

Messages ReadAll(std::string_view stream, std::size_t chunk_size) {
  Receiver r;
  r.FeedInChunks(stream, chunk_size);
  return r.messages();
}

const Messages kReplies = {"VER,01,02,FFFD", "BLE Procedure Complete\r\n", "RGBON", "RSSI,01,c4,FF3B"};

// --- ExtractMessage, one call at a time -------------------------------------------------------

TEST(ExtractMessageTest, LeavesBytesAroundTheFrame) {
  Receiver r;
  r.buffer() = "xy" + Frame("A,1") + "zw";
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), "A,1");
  EXPECT_EQ(r.buffer(), "xyzw");
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), std::nullopt);
  EXPECT_EQ(r.buffer(), "xyzw");
}

TEST(ExtractMessageTest, TwoFramesInTwoCalls) {
  Receiver r;
  r.buffer() = Frame("ONE") + Frame("TWO,1");
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), "ONE");
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), "TWO,1");
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), std::nullopt);
  EXPECT_EQ(r.buffer(), "");
}

TEST(ExtractMessageTest, UnfinishedFrameWaitsForItsEtx) {
  Receiver r;
  r.Feed(std::string(1, STX) + "VER,01");
  EXPECT_TRUE(r.messages().empty());
  EXPECT_EQ(r.buffer(), std::string(1, STX) + "VER,01");
  r.Feed(std::string(",02,FFFD") + ETX);
  EXPECT_EQ(r.messages(), Messages{"VER,01,02,FFFD"});
  EXPECT_EQ(r.buffer(), "");
}

TEST(ExtractMessageTest, LatestStxOpensTheFrame) {
  Receiver r;
  r.buffer() = std::string(1, STX) + "AB" + Frame("CD");
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), "CD");
  EXPECT_EQ(r.buffer(), std::string(1, STX) + "AB");
}

TEST(ExtractMessageTest, EmptyFramesAreSkipped) {
  Receiver r;
  r.buffer() = Frame("") + "x" + Frame("") + Frame("A");
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), "A");
  EXPECT_EQ(r.buffer(), "x");
  r.buffer() = Frame("");
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), std::nullopt);
  EXPECT_EQ(r.buffer(), "");
}

TEST(ExtractMessageTest, StrayEtxBeforeAFrameIsDropped) {
  Receiver r;
  r.buffer() = std::string("a") + ETX + "b" + ETX + Frame("OK") + "c";
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), "OK");
  EXPECT_EQ(r.buffer(), "abc");
  // A lone ETX with no frame behind it yet waits like any other byte outside a frame.
  r.buffer() = std::string(1, ETX);
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), std::nullopt);
  r.buffer() += Frame("LATER");
  EXPECT_EQ(ExtractMessage(r.buffer(), r.log()), "LATER");
}

TEST(ExtractMessageTest, VerboseLineGivesLengthAndPositions) {
  Receiver r(/*verbose=*/true);
  r.buffer() = "xy" + Frame("A,1") + "zw";
  ASSERT_TRUE(ExtractMessage(r.buffer(), r.log()));
  EXPECT_EQ(r.logged(), "[INFO] 9, 2, 6\n");

  Receiver quiet;
  quiet.buffer() = Frame("A");
  ASSERT_TRUE(ExtractMessage(quiet.buffer(), quiet.log()));
  EXPECT_EQ(quiet.logged(), "");
}

// --- Streams in chunks -----------------------------------------------------------------------

TEST(ExtractMessageTest, EveryChunkSizeYieldsEveryReply) {
  const std::string stream = "noise" + Stream(kReplies);
  for (std::size_t size = 1; size <= stream.size(); ++size) {
    EXPECT_EQ(ReadAll(stream, size), kReplies) << "chunk size " << size;
  }
}

TEST(ExtractMessageTest, GarbageAndStrayEtxBetweenFrames) {
  const std::string junk = std::string("\xff\x00zz", 4) + ETX + "\r\n" + ETX;
  std::string stream = junk;
  for (const std::string& m : kReplies) stream += Frame(m) + junk;
  for (std::size_t size = 1; size <= stream.size(); ++size) {
    EXPECT_EQ(ReadAll(stream, size), kReplies) << "chunk size " << size;
  }
}

// Whatever single byte is damaged, and however the stream is chunked, the replies before the
// damaged frame and those after it arrive intact and in order; the damaged frame gives at most one
// (shortened or merged) message.
TEST(ExtractMessageTest, OneCorruptByteLosesAtMostItsOwnFrame) {
  const std::string stream = Stream(kReplies);
  std::vector<std::size_t> frame_of(stream.size());
  for (std::size_t at = 0, frame = 0; at < stream.size(); ++at) {
    frame_of[at] = frame;
    if (stream[at] == ETX) ++frame;
  }
  for (char replacement : {STX, ETX, 'x'}) {
    for (std::size_t pos = 0; pos < stream.size(); ++pos) {
      if (stream[pos] == replacement) continue;
      std::string damaged = stream;
      damaged[pos] = replacement;
      const std::size_t k = frame_of[pos];
      const Messages before(kReplies.begin(), kReplies.begin() + static_cast<std::ptrdiff_t>(k));
      const Messages after(kReplies.begin() + static_cast<std::ptrdiff_t>(k) + 1, kReplies.end());
      for (std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
        const Messages got = ReadAll(damaged, size);
        const auto where = ::testing::Message()
                           << "byte " << pos << " -> " << int{replacement} << ", chunk " << size;
        ASSERT_GE(got.size(), before.size() + after.size()) << where;
        ASSERT_LE(got.size(), before.size() + after.size() + 1) << where;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), got.begin())) << where;
        EXPECT_TRUE(std::equal(after.rbegin(), after.rend(), got.rbegin())) << where;
      }
    }
  }
}

// --- The buffer bound ------------------------------------------------------------------------

TEST(ExtractMessageTest, GarbageBeyondTheBoundIsDroppedAndLaterFramesArrive) {
  const std::string garbage(kMaxReceiveBuffer + 1000, 'g');
  Receiver r;
  r.FeedInChunks(garbage, 4096);
  EXPECT_TRUE(r.messages().empty());
  r.Feed(Frame("AFTER"));
  EXPECT_EQ(r.messages(), Messages{"AFTER"});
}

TEST(ExtractMessageTest, OverflowKeepsTheUnfinishedFrame) {
  Receiver r;
  r.Feed(std::string(kMaxReceiveBuffer - 10, 'g'));
  r.Feed(std::string(1, STX) + "VER,01" + std::string(20, ' '));  // past the bound
  EXPECT_EQ(r.buffer(), std::string(1, STX) + "VER,01" + std::string(20, ' '));
  r.Feed(std::string(",02,FFFD") + ETX);
  EXPECT_EQ(r.messages(), Messages{"VER,01" + std::string(20, ' ') + ",02,FFFD"});
}

TEST(ExtractMessageTest, OverlongUnfinishedFrameIsDroppedWhole) {
  Receiver r;
  r.Feed(std::string(1, STX));
  r.FeedInChunks(std::string(kMaxReceiveBuffer + 10, 'a'), 1000);
  // The rest of that overlong frame, its ETX now stray, then a good reply.
  r.Feed(std::string("tail") + ETX + Frame("NEXT"));
  EXPECT_EQ(r.messages(), Messages{"NEXT"});
}

TEST(ExtractMessageTest, OneHugeChunkStaysBounded) {
  std::string chunk(3 * kMaxReceiveBuffer, 'g');
  chunk += Frame("IN") + std::string(kMaxReceiveBuffer, 'h') + std::string(1, STX) + "PART";
  Receiver r;
  r.Feed(chunk);
  EXPECT_EQ(r.messages(), Messages{"IN"});
  EXPECT_EQ(r.buffer(), std::string(1, STX) + "PART");
}

// --- Parameters ------------------------------------------------------------------------------

TEST(ParametersTest, Splitting) {
  struct Case {
    std::string message;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"BLE Procedure Complete\r\n", {"BLE Procedure Complete"}},
      {"VER,01,02,FFFD", {"VER", "01", "02", "FFFD"}},
      {"", {""}},
      {"A,,B", {"A", "", "B"}},
      {"A,", {"A", ""}},
      {",", {"", ""}},
      {"VER,0\r\n1,\r\n02", {"VER", "01", "02"}},  // pairs go wherever they stand
      {"A\rB\nC", {"A\rB\nC"}},                      // lone CR and LF stay
      {"\r\r\n\n", {"\r\n"}},                        // only whole pairs, left to right
      {"BLE_DATA,01,1E,ab\r\n,cd", {"BLE_DATA", "01", "1E", "ab", "cd"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parameters(c.message), c.fields) << ::testing::PrintToString(c.message);
  }
}

// --- ValidateMessageParams -------------------------------------------------------------------

TEST(ValidateMessageParamsTest, Cases) {
  struct Case {
    std::string message;
    bool pass;
  };
  const std::vector<Case> cases = {
      {"VER,01,02,FFFD", true},
      {"VER,01,02,fffd", true},
      {"VER,01,02,0FFFD", false},
      {"VER,1,02,FFFD", false},
      {"VER,01,02,FFFC", false},
      {"VER,01,,02,FFFD", true},
      {"RGBON", true},
      {"", true},  // a bare (empty) name; routing finds no handler for it
      {"ERROR,0101", true},
      {"Unrecognized Command,zz", true},
      {"BLELISTDISCOVERY,xx,yy", true},
      {"BLELISTCHARS,1", true},
      {"BLECHECKCONNECTIONS,01,02", true},
      {"error,0101", false},  // names match exactly
      {"BLE_DATA,0", true},
      {"BLE_DATA,00", false},
      {"BLE CONNECTED,zz,0", false},
  };
  std::ostringstream out;
  base::Log log(out);
  for (const Case& c : cases) {
    const Fields fields = Parameters(c.message);
    EXPECT_EQ(ValidateMessageParams(fields, FindReplyKind(fields[0]), log), c.pass) << c.message;
  }
  EXPECT_FALSE(ValidateMessageParams(Fields{}, nullptr, log));
}

TEST(ValidateMessageParamsTest, BadFieldIsLoggedWhenVerbose) {
  std::ostringstream out;
  base::Log log(out, /*verbose=*/true);
  EXPECT_FALSE(ValidateMessageParams(Parameters("VER,1,02,FFFD"), FindReplyKind("VER"), log));
  EXPECT_EQ(out.str().rfind("[PROCESSOR] failed check sum validation ", 0), 0u) << out.str();
}

}  // namespace
}  // namespace bridge::usbserial
