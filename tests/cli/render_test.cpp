// Swatch, spectrum plot and SVG on fixed inputs.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/render.h"

namespace bridge::cli {
namespace {

// Looks like a space in an editor but takes three bytes in UTF-8, as do the other Braille cells.
// The offsets in these tests count three bytes per cell.
constexpr const char* kBlank = "⠀";  // U+2800, a Braille cell without dots

// The plot rows without their axis prefix ("1.0 ┤", "    │"), as one string each.
std::vector<std::string> PlotCells(const std::vector<std::string>& plot, int height) {
  std::vector<std::string> rows;
  for (int i = 0; i < height; ++i) {
    const auto& line = plot[static_cast<std::size_t>(i)];
    // The scale text is ASCII and both axis glyphs start with the byte E2 in UTF-8, so the first
    // E2 is the axis. Starting the search further right would find a Braille cell, which begins
    // with the same byte.
    rows.push_back(line.substr(line.find_first_of("\xe2") + 3));  // after the 3-byte axis glyph
  }
  return rows;
}

// A cell is several bytes long, so std::string's own fill constructor, which repeats one char,
// will not do.
std::string RepeatCell(const std::string& cell, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += cell;
  return out;
}

Spectrum Flat(double value) { return {400, 10, std::vector<double>(31, value)}; }

TEST(ColorModeTest, FollowsTerminalFlagAndColorterm) {
  struct Case {
    bool terminal, no_color;
    // Empty means the variable is unset. That and an unknown value such as "yes" both lead to the
    // 256-colour palette on a terminal.
    std::optional<std::string> colorterm;
    ColorMode expected;
  };
  // The last two cases show the precedence: the no-colour flag, or output that is not a terminal,
  // wins over COLORTERM.
  const std::vector<Case> cases{
      {true, false, "truecolor", ColorMode::truecolor},  {true, false, "24bit", ColorMode::truecolor},
      {true, false, std::nullopt, ColorMode::palette256}, {true, false, "yes", ColorMode::palette256},
      {true, true, "truecolor", ColorMode::none},         {false, false, "truecolor", ColorMode::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseColorMode(c.terminal, c.no_color, c.colorterm), c.expected)
        << c.terminal << c.no_color << c.colorterm.value_or("(unset)");
  }
}

TEST(HexTest, ParsesOnlyHashAndSixDigits) {
  EXPECT_EQ(ParseHex("#DCF2FF"), (Rgb{220, 242, 255}));
  EXPECT_EQ(ParseHex("#0a0B0c"), (Rgb{10, 11, 12}));
  // "#-1F2FF" has the right length, and a general number parser might take its "-1" as a value.
  // Each of the six characters must be a hex digit.
  for (const char* bad : {"", "DCF2FF", "#DCF2F", "#DCF2FF0", "#DCF2FG", "#-1F2FF"}) EXPECT_FALSE(ParseHex(bad)) << bad;
  EXPECT_EQ(ToHex({220, 242, 255}), "#DCF2FF");
}

TEST(Palette256Test, PicksNearestCubeOrGreyEntry) {
  struct Case {
    Rgb rgb;
    int index;
  };
  // Cube entries are 16 + 36r + 6g + b over the levels 0, 95, 135, 175, 215, 255: (95, 135, 175)
  // is 16 + 36 + 12 + 3 = 67. Greys are 232 + i for the value 8 + 10i, so 128 gives 244. Black and
  // white come from the cube, as 16 and 231, not from the first sixteen entries, which terminals
  // let users change.
  const std::vector<Case> cases{
      {{0, 0, 0}, 16},       {{255, 255, 255}, 231}, {{255, 0, 0}, 196},   {{0, 255, 0}, 46},
      {{95, 135, 175}, 67},  {{128, 128, 128}, 244}, {{238, 238, 238}, 255}, {{8, 8, 8}, 232},
      {{220, 242, 255}, 195},
  };
  for (const auto& c : cases) EXPECT_EQ(Palette256(c.rgb), c.index) << ToHex(c.rgb);
}

TEST(SwatchTest, OneEscapePerLineInTheChosenMode) {
  const Rgb rgb{220, 242, 255};
  const auto truecolor = Swatch(rgb, ColorMode::truecolor, 6, 3);
  ASSERT_EQ(truecolor.size(), 3u);
  // 48;2 sets the background colour, the spaces show it, and the reset on every line keeps it from
  // running into text printed beside or below.
  EXPECT_EQ(truecolor[0], "\x1b[48;2;220;242;255m      \x1b[0m");
  EXPECT_EQ(Swatch(rgb, ColorMode::palette256, 2, 1), std::vector<std::string>{"\x1b[48;5;195m  \x1b[0m"});
  // Without colour a block of blanks would show nothing, so there are no lines at all.
  EXPECT_TRUE(Swatch(rgb, ColorMode::none, 6, 3).empty());
}

TEST(PlotTest, FlatCurveIsOneFullRowAtItsHeight) {
  // 4 rows of 4 dots: 0.5 lands on dot row round(0.5 * 15) = 8, the top dots of the third row.
  const auto plot = PlotSpectrum(Flat(0.5), 20, 4);
  ASSERT_EQ(plot.size(), 6u);  // 4 rows, the axis, the labels
  const auto rows = PlotCells(plot, 4);
  EXPECT_EQ(rows[0], RepeatCell(kBlank, 20));
  EXPECT_EQ(rows[1], RepeatCell(kBlank, 20));
  // Dot rows count from the top: 8 / 4 is row 2 with remainder 0. This cell has both of its top
  // dots set, so the line fills both dot columns.
  EXPECT_EQ(rows[2], RepeatCell("⠉", 20));
  EXPECT_EQ(rows[3], RepeatCell(kBlank, 20));
}

TEST(PlotTest, ValuesOutsideZeroToOneAreDrawnAtTheEdges) {
  // 1.7 is drawn as 1, on the top dots of the first row; -0.2 below is drawn as 0, on the bottom
  // dots of the last.
  EXPECT_EQ(PlotCells(PlotSpectrum(Flat(1.7), 10, 2), 2)[0], RepeatCell("⠉", 10));
  EXPECT_EQ(PlotCells(PlotSpectrum(Flat(-0.2), 10, 2), 2)[1], RepeatCell("⣀", 10));
}

TEST(PlotTest, WavelengthsWithoutDataStayEmpty) {
  // 400..550 nm only: the right half of the frame has no dots.
  const auto rows = PlotCells(PlotSpectrum({400, 10, std::vector<double>(16, 0.5)}, 20, 2), 2);
  // 40 dot columns: 550 nm falls between dots 19 and 20, so cells 10 onwards are empty.
  EXPECT_EQ(rows[0].substr(10 * 3) + rows[1].substr(10 * 3), RepeatCell(kBlank, 20));
  // Compares cells 0 to 8 only; cell 9, where the curve ends, is left out of both checks.
  EXPECT_NE(rows[0].substr(0, 9 * 3) + rows[1].substr(0, 9 * 3), RepeatCell(kBlank, 18));
}

TEST(PlotTest, SteepCurveHasNoGapsBetweenColumns) {
  std::vector<double> zigzag;
  // Jumps between 0 and 1 at each 10 nm step, about two dot columns per step, the steepest curve
  // the frame can hold.
  for (int i = 0; i < 31; ++i) zigzag.push_back(i % 2 == 0 ? 0.0 : 1.0);
  const auto rows = PlotCells(PlotSpectrum({400, 10, zigzag}, 30, 3), 3);
  // A column passes if any of the three rows has a dot in it; where that dot sits is not checked.
  for (std::size_t column = 0; column < 30; ++column) {
    bool any = false;
    for (const auto& row : rows) any = any || row.substr(column * 3, 3) != kBlank;
    EXPECT_TRUE(any) << "column " << column;
  }
}

TEST(PlotTest, AxisLabelsSitUnderTheirTicks) {
  const auto plot = PlotSpectrum(Flat(0.5), 31, 2);
  EXPECT_EQ(plot[0].substr(0, 4), "1.0 ");
  EXPECT_EQ(plot[1].substr(0, 4), "0.0 ");
  const std::string& labels = plot.back();
  // Four characters of scale and the axis take columns 0 to 4. Centred on cell 0 the label would
  // start at 4, so it is pushed to 5.
  EXPECT_EQ(labels.find("400"), 5u) << labels;  // cannot start left of the frame
  // 62 dot columns: 500 nm is dot 20.3 -> cell 10, 600 nm dot 40.7 -> cell 20, 700 nm cell 30.
  EXPECT_EQ(labels.find("500"), 5u + 10u - 1u) << labels;
  EXPECT_EQ(labels.find("600"), 5u + 20u - 1u) << labels;
  EXPECT_EQ(labels.find("700"), 5u + 30u - 1u) << labels;
  EXPECT_NE(labels.find("nm"), std::string::npos);
}

// The model holds characters that XML reserves, and the Lab values have more decimals than are
// shown, so escaping and rounding are both exercised.
ScanView Demo() {
  ScanView scan;
  scan.serial = "1E0000000002";
  scan.model = "LMN <16> & demo";
  scan.scan_count = 5001;
  scan.L = 94.71821;
  scan.a = -0.49919;
  scan.b = 0.88334;
  scan.illuminant = "d65";
  scan.observer = "TEN_DEGREE";
  scan.hex = "#DCF2FF";
  scan.spectrum = Flat(0.5);
  return scan;
}

TEST(ScanTextTest, NamesConditionsAsPeopleWriteThem) {
  auto scan = Demo();
  EXPECT_EQ(LabText(scan), "L* 94.72  a* -0.50  b* 0.88  (D65, 10°)");
  scan.illuminant = "f11";
  scan.observer = "TWO_DEGREE";
  EXPECT_EQ(ConditionsText(scan), "F11, 2°");
}

TEST(SvgTest, DrawsSwatchTextAndCurveOnTheFrame) {
  const std::string svg = RenderSvg(Demo());
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(svg.rfind(R"(<?xml version="1.0" encoding="UTF-8"?>)", 0), 0u);
  EXPECT_NE(svg.find(R"(<svg xmlns="http://www.w3.org/2000/svg")"), std::string::npos);
  EXPECT_NE(svg.find(R"(fill="#DCF2FF")"), std::string::npos);
  // A bare < or & from the model name would make the file invalid XML.
  EXPECT_NE(svg.find("LMN &lt;16&gt; &amp; demo 1E0000000002"), std::string::npos);
  EXPECT_NE(svg.find("L* 94.72  a* -0.50  b* 0.88  (D65, 10°)"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

  // The curve: 31 points from the frame's left (x 70) to its right (x 610), a flat 0.5 halfway
  // between the 0 line (y 350) and the 1 line (y 170).
  const auto at = svg.find(R"(<polyline class="spectrum" points=")");
  ASSERT_NE(at, std::string::npos);
  // Position 30 lies past the quotes around the class name, so the next quote found is the one
  // that opens the points.
  const auto begin = svg.find('"', at + 30) + 1;
  const std::string points = svg.substr(begin, svg.find('"', begin) - begin);
  // Each x,y pair has one comma, so commas count points.
  EXPECT_EQ(std::count(points.begin(), points.end(), ','), 31);
  // 540 units over 30 steps put the points 18 apart, 70 then 88; y is 350 - 0.5 × 180 = 260.
  EXPECT_EQ(points.rfind("70.0,260.0 88.0,260.0", 0), 0u) << points;
  EXPECT_EQ(points.substr(points.size() - 11), "610.0,260.0");
}

TEST(SvgTest, ToleratesAMissingHexAndSkipsPointsOffTheFrame) {
  auto scan = Demo();
  scan.hex = "not a colour";
  // Of the 34 points, 380, 390 and 710 nm lie outside the 400 to 700 frame, which leaves 31.
  scan.spectrum = {380, 10, std::vector<double>(34, 0.25)};  // 380..710 nm
  const std::string svg = RenderSvg(scan);
  // A hex that cannot be parsed leaves the swatch as an empty outline, and the rest of the drawing
  // still appears.
  EXPECT_NE(svg.find(R"(<rect x="20" y="20" width="120" height="120" fill="none")"), std::string::npos);
  const auto at = svg.find(R"(class="spectrum" points=")");
  const auto begin = svg.find('"', at + 16) + 1;
  const std::string points = svg.substr(begin, svg.find('"', begin) - begin);
  EXPECT_EQ(std::count(points.begin(), points.end(), ','), 31) << points;
}

}  // namespace
}  // namespace bridge::cli
