// Tests of the command texts sent to the tethrin and of the LED colour percentages they carry.
#include "usbserial/adapter_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bridge::usbserial {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CommandsTest, ExactTexts) {
  struct Case {
    std::string built;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {VersionText(), "$VER$"},
      {StartDiscoveryText(), "$BLESTARTDISCOVERY$"},
      {StopDiscoveryText(), "$BLESTOPDISCOVERY$"},
      {CheckConnectionsText(), "$BLECHECKCONNECTIONS$"},
      {LedOffText(), "RGBOFF$"},
      {ConnectText("0A1B2C3D4E5F"), "$BLECONNECT,0A1B2C3D4E5F,FEC5$"},
      {DisconnectText(1), "$BLEDISCONNECT,01,FFFF$"},
      {DisconnectText(0x0a), "$BLEDISCONNECT,0a,FFF6$"},
      {ListCharsText(1), "BLELISTCHARS,01,FFFF$"},
      {ListCharsText(0), "BLELISTCHARS,00,0$"},
      {RssiText(0xff), "$BLECHECKRSSI,ff,FF01$"},
      {CharReadText(1, 0x1E), "$BLECHARREAD,01,1E,FFE1$"},
      {CharReadText(0x0a, 0x1E), "$BLECHARREAD,0a,1E,FFD8$"},
      {CharWriteText(1, 0x1E, Bytes{0x01}), "BLECHARWRITE,01,1E,1,01,FFDF$"},
      {CharWriteText(0x0a, 0x1E, Bytes{0x01}), "BLECHARWRITE,0a,1E,1,01,FFD6$"},
      {CharWriteText(1, 0x1E, Bytes{0x20, 0xAB}), "BLECHARWRITE,01,1E,2,20,ab,FF14$"},
      {CharWriteText(1, 0x1E, Bytes{}), "BLECHARWRITE,01,1E,0,,FFE1$"},
      {LedOnText(utils::Blue), "RGBON, A, A,62,FF8A$"},
      {LedOnText(utils::Cyan), "RGBON, 4,64,64,FF34$"},
      {LedOnText(utils::Purple), "RGBON,3B, A,48,FF73$"},
      {LedOnText({0, 0, 0}), "RGBON, 0, 0, 0,0$"},
      {LedOnText({255, 255, 255}), "RGBON,64,64,64,FED4$"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
}

// Index and length are written in full, but only their low bytes enter the checksum.
TEST(CommandsTest, WideIndexAndLengthSumTheirLowByte) {
  EXPECT_EQ(CharReadText(1, 0x11E), "$BLECHARREAD,01,11E,FFE1$");
  const Bytes zeros(256, 0);
  std::string data = "00";
  for (int i = 1; i < 256; ++i) data += ",00";
  EXPECT_EQ(CharWriteText(1, 0x1E, zeros), "BLECHARWRITE,01,1E,100," + data + ",FFE1$");
}

// The serial goes out as given; a serial that is not clean hex still gives a command, with the
// checksum over the leading bytes that decode.
TEST(CommandsTest, ConnectSerialTexts) {
  EXPECT_EQ(ConnectText("0a1b2c3d4e5f"), "$BLECONNECT,0a1b2c3d4e5f,FEC5$");
  EXPECT_EQ(ConnectText(""), "$BLECONNECT,,0$");
  EXPECT_EQ(ConnectText("ABC"), "$BLECONNECT,ABC,FF55$");
  EXPECT_EQ(ConnectText("0A1G2C"), "$BLECONNECT,0A1G2C,FFF6$");
  EXPECT_EQ(ConnectText("zz"), "$BLECONNECT,zz,0$");
}

TEST(LedColorTest, Percentages) {
  using P = std::array<std::uint8_t, 3>;
  EXPECT_EQ(utils::Blue.Values(), (P{10, 10, 98}));
  EXPECT_EQ(utils::Cyan.Values(), (P{4, 100, 100}));
  EXPECT_EQ(utils::Purple.Values(), (P{59, 10, 72}));
  EXPECT_EQ((utils::LedColor{0, 255, 1}.Values()), (P{0, 100, 0}));
  EXPECT_EQ((utils::LedColor{2, 128, 127}.Values()), (P{1, 50, 50}));
  for (int c = 0; c <= 255; ++c) {
    const auto v = utils::LedColor{static_cast<std::uint8_t>(c), 0, 0}.Values()[0];
    EXPECT_LE(v, 100);
    EXPECT_EQ(v, (c * 200 + 255) / 510) << c;  // nearest integer of c * 100 / 255
  }
}

}  // namespace
}  // namespace bridge::usbserial
