// Averaging, tolerance verdicts, the sample's own swatch, and the files readings are kept in:
// CSV quoting, CGATS written and read back by a reader of the test's own, references.
#include "cli/measurement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/sample_files.h"
#include "colorkit/spectral_curve.h"

namespace bridge::cli {
namespace {

// Builds a reading with fixed device, conditions and time. Lab and curve are set independently and
// need not describe the same colour, which lets a test see which of the two a function used. The
// default curve has points at 400, 410 and 420.
ScanView Reading(double L, double a, double b, std::vector<double> curve = {0.2, 0.4, 0.6}) {
  ScanView s;
  s.serial = "1E0000000002";
  s.model = "LM1";
  s.L = L;
  s.a = a;
  s.b = b;
  s.illuminant = "d50";
  s.observer = "TWO_DEGREE";
  // The same for every reading whatever its Lab, so a hex that was copied instead of computed
  // shows up in the averaging test.
  s.hex = "#808080";
  s.spectrum = Spectrum{400, 10, std::move(curve)};
  s.time = "2026-12-16T20:00:00Z";
  return s;
}

TEST(AverageTest, MeanSpreadAndStandardDeviations) {
  // L* of 50, 51 and 52 deviates from the mean 51 by -1, 0 and 1: the squares add up to 2, and 2 /
  // (3 - 1) gives a standard deviation of 1. The curves are averaged point by point, so the first
  // point is (0.2 + 0.4 + 0.6) / 3 = 0.4.
  const auto out = Average({Reading(50, 1, -1, {0.2, 0.4}), Reading(51, 1, -1, {0.4, 0.4}), Reading(52, 1, -1, {0.6, 0.4})});
  EXPECT_DOUBLE_EQ(out.mean.L, 51);
  EXPECT_DOUBLE_EQ(out.mean.a, 1);
  EXPECT_NEAR(out.mean.spectrum.values[0], 0.4, 1e-12);
  EXPECT_EQ(out.repeatability.count, 3);
  EXPECT_NEAR(out.repeatability.sd_L, 1.0, 1e-12);  // sample standard deviation (n - 1)
  EXPECT_EQ(out.repeatability.sd_a, 0.0);
  // Only lightness differs: each outer reading is about 1 ΔE00 from the mean, the middle one 0.
  EXPECT_NEAR(out.repeatability.max_de00, 1.0, 0.01);
  // The middle reading counts with its zero: (1 + 0 + 1) / 3, not the mean of the two that differ.
  EXPECT_NEAR(out.repeatability.mean_de00, 2.0 / 3.0, 0.01);
  EXPECT_NE(out.mean.hex, "#808080") << "the mean's hex is its own";

  const auto same = Average({Reading(40, 2, 3), Reading(40, 2, 3)});
  EXPECT_EQ(same.repeatability.max_de00, 0.0);
  // With one reading n - 1 is 0, so the deviation has to be given as 0 rather than come out of a
  // division by zero.
  EXPECT_EQ(Average({Reading(40, 2, 3)}).repeatability.sd_L, 0.0);
}

TEST(JudgeTest, EachMetricOnPairsWithKnownDifferences) {
  using colorkit::LabColor;
  // The lightness rows follow from each formula's divisor. For cmc at L* 50 it is 0.040975 * 50 /
  // (1 + 0.01765 * 50) = 1.0883, doubled by the 2:1 lightness factor, so 2 / 2.1766 = 0.9189. For
  // de94 it is 1, and for de00, at the mean L* of 51, 1.0033. The de76 row is the 3-4-5 triangle.
  const struct {
    LabColor reference, sample;
    Metric metric;
    double expected;  // published or worked by hand
  } cases[] = {
      // Sharma, Wu and Dalal's CIEDE2000 pairs 1, 7 and 17.
      {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, Metric::de00, 2.0425},
      {{50, 0, 0}, {50, -1, 2}, Metric::de00, 2.3669},
      {{50, 2.5, 0}, {73, 25, -18}, Metric::de00, 27.1492},
      // A pure lightness step of 2 at L* 50: each formula's lightness weighting alone.
      {{50, 0, 0}, {52, 0, 0}, Metric::de00, 1.9935},
      {{50, 0, 0}, {52, 0, 0}, Metric::de94, 2.0},
      {{50, 0, 0}, {52, 0, 0}, Metric::cmc, 0.9189},
      {{50, 0, 0}, {50, 3, 4}, Metric::de76, 5.0},
  };
  for (const auto& c : cases) {
    // Each pair is judged twice, with a tolerance 0.01 above and 0.01 below the expected
    // difference, so the verdict is seen to change sides close to the value itself.
    const auto v = Judge(c.reference, c.sample, c.metric, c.expected + 0.01);
    EXPECT_NEAR(v.de, c.expected, 0.005) << MetricName(c.metric) << " " << c.sample.L;
    EXPECT_TRUE(v.pass);
    EXPECT_FALSE(Judge(c.reference, c.sample, c.metric, c.expected - 0.01).pass);
  }
  // Equal passes.
  EXPECT_TRUE(Judge({50, 0, 0}, {50, 3, 4}, Metric::de76, 5.0).pass);
}

TEST(JudgeTest, LightnessChromaAndHueComponents) {
  // Differences are sample minus reference: 52 against 50 gives +2, so a positive dL means the
  // sample is lighter.
  const auto lighter = Judge({50, 0, 0}, {52, 0, 0}, Metric::de00, 1);
  EXPECT_NEAR(lighter.dL, 2, 1e-12);
  EXPECT_NEAR(lighter.dC, 0, 1e-12);
  EXPECT_NEAR(lighter.dH, 0, 1e-12);
  // A quarter turn of hue at chroma 10: no chroma change, ΔH* the chord, signed by the turn.
  const auto turned = Judge({50, 10, 0}, {50, 0, 10}, Metric::de76, 1);
  EXPECT_NEAR(turned.dC, 0, 1e-9);
  // What lightness and chroma leave of the total difference is hue: the squared distance is 10² +
  // 10² = 200 and both other parts are 0, so ΔH* is √200, about 14.14. Turning from +a* towards
  // +b* is positive, and swapping the two colours flips the sign.
  EXPECT_NEAR(turned.dH, std::sqrt(200.0), 1e-9);
  EXPECT_NEAR(Judge({50, 0, 10}, {50, 10, 0}, Metric::de76, 1).dH, -std::sqrt(200.0), 1e-9);
  // Both colours lie on one hue line, with chroma 5 for (3, 4) and 10 for (6, 8), so the whole
  // difference of 5 is chroma.
  EXPECT_NEAR(Judge({50, 3, 4}, {50, 6, 8}, Metric::de76, 1).dC, 5, 1e-9);
}

TEST(MetricTest, Names) {
  // Case does not matter, but the name must be one of the known ones: a near miss is refused, not
  // mapped to the closest metric.
  EXPECT_EQ(ParseMetric("DE00"), Metric::de00);
  EXPECT_EQ(ParseMetric("cmc"), Metric::cmc);
  EXPECT_FALSE(ParseMetric("de2000"));
}

TEST(SwatchColorTest, TheCurveUnderD65) {
  // A flat grey is neutral in sRGB only if the D65 value is taken as D65: read as D50 it turns blue.
  const auto grey = SwatchColor(Spectrum{400, 10, std::vector<double>(31, 0.18)});
  ASSERT_TRUE(grey);
  EXPECT_NEAR(grey->r, grey->b, 1);
  EXPECT_NEAR(grey->g, grey->b, 1);
  // A linear 0.18 encodes in sRGB as 1.055 * 0.18^(1/2.4) - 0.055 = 0.461, and 0.461 * 255 is
  // about 118.
  EXPECT_NEAR(grey->g, 118, 2);
  const auto white = SwatchColor(Spectrum{400, 10, std::vector<double>(31, 1.0)});
  ASSERT_TRUE(white);
  EXPECT_GE(white->r, 254);
  EXPECT_GE(white->b, 254);
  EXPECT_FALSE(SwatchColor(Spectrum{400, 10, {}}));
}

TEST(SwatchColorTest, NeutralLabStaysNeutralWhateverItsIlluminant) {
  // A reference without a curve is shown from its Lab: adapted to D50 first, or a neutral grey
  // under D65 would turn blue.
  for (const char* illuminant : {"d50", "d65", "A", "F11"}) {
    // a* = b* = 0 means the white of the named illuminant, so each of the four has to end up with
    // equal channels, give or take one step of rounding. The names come in both cases.
    const auto grey = LabSwatchColor(colorkit::LabColor{50, 0, 0}, illuminant);
    ASSERT_TRUE(grey) << illuminant;
    EXPECT_NEAR(grey->r, grey->b, 1) << illuminant;
    EXPECT_NEAR(grey->g, grey->b, 1) << illuminant;
  }
  // The same sample shown from its curve and from its Lab under D65 is one colour.
  const Spectrum flat{400, 10, std::vector<double>(31, 0.3)};
  const auto lab = colorkit::SpectralCurve{400, 10, flat.values}.ToLab("d65", colorkit::TwoDegree);
  // Compared exactly, not within a step: a sample and a reference that agree must not show as two
  // slightly different swatches merely because one has a curve.
  EXPECT_EQ(SwatchColor(flat), LabSwatchColor(*lab, "d65"));
}

TEST(TileTest, EachTileLooksLikeItself) {
  // The refused readings each miss in their own way. Green {60, -10, 5} has nearly the tile's
  // lightness and hue, but a chroma of 11.2 where the accepted reading has 51.5, so neither
  // lightness nor hue alone can decide.
  const struct {
    const char* tile;
    colorkit::LabColor reading;  // under D65, 10°
    bool looks;
  } cases[] = {
      {"white", {94.5, -0.5, 1.0}, true},    {"white", {79, 0, 0}, false},  // too dark
      {"white", {90, 6, 6}, false},          // too coloured
      {"green", {59.6, -45.3, 24.5}, true},  {"green", {51.4, -4.5, -20.4}, false},  // a blue sky patch
      {"green", {60, -10, 5}, false},        // too grey
      {"blue", {41.2, 7.9, -49.8}, true},    {"blue", {43, -13, 22}, false},  // foliage
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LooksLikeTile(c.tile, c.reading), c.looks) << c.tile << " " << c.reading.L << "," << c.reading.A;
  }
}

TEST(CsvTest, QuotesNamesWithCommasAndQuotes) {
  EXPECT_EQ(CsvField("plain name"), "plain name");
  // A field holding a comma, a quote or a line break is wrapped in quotes, and each quote inside
  // is doubled. The line break itself stays in the field.
  EXPECT_EQ(CsvField("a \"b\", c"), "\"a \"\"b\"\", c\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  auto r = Reading(50.123456, -1, 2.5);
  r.name = "patch, \"7\"";
  // The columns after verdict come from the curve's start and step, so the header fits only rows
  // whose curve has the same points.
  EXPECT_EQ(CsvHeader(r.spectrum), "time,serial,name,illuminant,observer,L*,a*,b*,hex,readings,reference,metric,"
                                   "tolerance,dE,verdict,400,410,420\n");
  // Without a repeatability the count is 1, and without a check its five columns stay empty but
  // keep their commas, or the curve would slide under the wrong headings. Lab is rounded to four
  // decimals, 50.123456 to 50.1235, and the curve to six.
  EXPECT_EQ(CsvRow(SampleRecord{r, std::nullopt}, std::nullopt),
            "2026-12-16T20:00:00Z,1E0000000002,\"patch, \"\"7\"\"\",D50,2,50.1235,-1.0000,2.5000,#808080,1,,,,,,"
            "0.200000,0.400000,0.600000\n");
  // With its check, an averaged reading: the count, the reference (quoted, it holds commas) and the verdict.
  Repeatability five;
  five.count = 5;
  EXPECT_EQ(CsvRow(SampleRecord{r, five}, CsvCheck{"43.28,-13.21,21.94", "cmc", 0.5, 1.23456, false}),
            "2026-12-16T20:00:00Z,1E0000000002,\"patch, \"\"7\"\"\",D50,2,50.1235,-1.0000,2.5000,#808080,5,"
            "\"43.28,-13.21,21.94\",cmc,0.5,1.2346,FAIL,0.200000,0.400000,0.600000\n");
}

// A CGATS reader of the test's own: keywords, the data format and the rows, quotes removed.
struct Table {
  std::string type;
  // A keyword without a value maps to an empty string, and one that occurs again replaces the
  // earlier value.
  std::map<std::string, std::string> keywords;
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;
};

// Splits a line at blanks but keeps a quoted string as one word: 1 "light skin" 65 gives 1, light
// skin and 65. There is no escape for a quote inside a string; the first one closes it.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  // Blanks are skipped before the end is tested. Otherwise trailing blanks would start another
  // round, fail to read and push the previous word again.
  while (in >> std::ws && in.peek() != EOF) {
    if (in.peek() == '"') {
      in.get();
      std::getline(in, w, '"');
    } else {
      in >> w;
    }
    out.push_back(w);
  }
  return out;
}

Table ReadTable(const std::string& text) {
  Table t;
  std::istringstream in(text);
  std::string line;
  std::getline(in, t.type);
  // The section being read. Both the format and the data section return to head when they end, and
  // BEGIN_DATA is recognised only there.
  enum { head, format, data } where = head;
  while (std::getline(in, line)) {
    const auto w = Words(line);
    if (w.empty() || w[0].starts_with("#")) continue;
    // The markers are tested before the contents: the other way round, END_DATA would be kept as a
    // row and BEGIN_DATA_FORMAT as a keyword. Field names may run over several lines and are
    // joined, while each data line is a row of its own.
    if (where == head && w[0] == "BEGIN_DATA_FORMAT") where = format;
    else if (where == format && w[0] == "END_DATA_FORMAT") where = head;
    else if (where == head && w[0] == "BEGIN_DATA") where = data;
    else if (where == data && w[0] == "END_DATA") where = head;
    else if (where == format) t.fields.insert(t.fields.end(), w.begin(), w.end());
    else if (where == data) t.rows.push_back(w);
    else if (w[0] != "KEYWORD") t.keywords[w[0]] = w.size() > 1 ? w[1] : "";
  }
  return t;
}

TEST(CgatsTest, WrittenFileReadsBackFieldByFieldAndGrows) {
  std::vector<double> curve(31);
  for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = 0.01 * static_cast<double>(i);
  // These values are exact in binary, so the comparisons after reading back can be exact too.
  auto a = Reading(41.5, 10.25, -3.125, curve);
  a.name = "dark \"skin\"";
  auto b = Reading(65, 18, 17, curve);
  b.name = "light skin";
  const auto first = CgatsWith(std::nullopt, {a, b}, "2026-12-16T20:00:00Z");
  ASSERT_TRUE(first.ok()) << first.error().text();
  const std::string text = FormatCgats(*first);
  const Table t = ReadTable(text);
  EXPECT_EQ(t.type, "CGATS.17");
  EXPECT_EQ(t.keywords.at("ILLUMINANT"), "D50");
  EXPECT_EQ(t.keywords.at("OBSERVER"), "2");
  // Five columns for id, name and Lab plus 31 curve points, the last at 400 + 30 * 10 = 700.
  EXPECT_EQ(t.keywords.at("NUMBER_OF_FIELDS"), "36");
  EXPECT_EQ(t.keywords.at("NUMBER_OF_SETS"), "2");
  ASSERT_EQ(t.fields.size(), 36u);
  EXPECT_EQ((std::vector<std::string>(t.fields.begin(), t.fields.begin() + 6)),
            (std::vector<std::string>{"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B", "SPECTRAL_400"}));
  EXPECT_EQ(t.fields.back(), "SPECTRAL_700");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][0], "1");
  EXPECT_EQ(t.rows[0][1], "dark 'skin'") << "a quote cannot stand in a CGATS string";
  EXPECT_EQ(std::stod(t.rows[0][2]), 41.5);
  EXPECT_EQ(std::stod(t.rows[0][3]), 10.25);
  EXPECT_EQ(std::stod(t.rows[0][4]), -3.125);
  // Column 5 + 30 is the last curve point, 0.01 * 30. Checking the far end shows that no column
  // was dropped or shifted on the way.
  EXPECT_EQ(std::stod(t.rows[0][5 + 30]), 0.3);
  EXPECT_EQ(t.rows[1][1], "light skin");

  // Added to: the rows so far stay, numbering goes on.
  auto parsed = ParseCgats(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  const auto grown = CgatsWith(*parsed, {b}, "later");
  ASSERT_TRUE(grown.ok());
  const Table g = ReadTable(FormatCgats(*grown));
  ASSERT_EQ(g.rows.size(), 3u);
  EXPECT_EQ(g.rows[2][0], "3");
  EXPECT_EQ(g.keywords.at("NUMBER_OF_SETS"), "3");
  // The time passed with the added reading, "later", does not replace the one from when the file
  // was begun.
  EXPECT_EQ(g.keywords.at("CREATED"), "2026-12-16T20:00:00Z");

  // Other conditions or another curve do not mix into one file.
  auto d65 = b;
  // The file states illuminant and observer once for all its rows, so a D65 reading would be
  // labelled D50. Likewise a curve of two points cannot fill 31 columns.
  d65.illuminant = "d65";
  EXPECT_FALSE(CgatsWith(*parsed, {d65}, "").ok());
  auto shorter = Reading(50, 0, 0, {0.1, 0.2});
  EXPECT_FALSE(CgatsWith(*parsed, {shorter}, "").ok());
}

TEST(CgatsTest, RefusesWhatIsNotCgats) {
  // Among the refused: data without a format, a row with fewer values than fields, a string left
  // open, and a NUMBER_OF_SETS of 2 over a single row.
  for (const char* bad : {"", "CGATS.17\nBEGIN_DATA\n1\nEND_DATA\n",
                          "CGATS.17\nBEGIN_DATA_FORMAT\nA B\nEND_DATA_FORMAT\nBEGIN_DATA\n1\nEND_DATA\n",
                          "CGATS.17\nDESCRIPTOR \"open\nBEGIN_DATA_FORMAT\nA\nEND_DATA_FORMAT\nBEGIN_DATA\n1\nEND_DATA\n",
                          "CGATS.17\nNUMBER_OF_SETS 2\nBEGIN_DATA_FORMAT\nA\nEND_DATA_FORMAT\nBEGIN_DATA\n1\nEND_DATA\n",
                          // Two tables (found by the fuzzer): the second's rows do not fit the first's fields.
                          "CGATS.17\nBEGIN_DATA_FORMAT\nA\nEND_DATA_FORMAT\nBEGIN_DATA\n1\nEND_DATA\n"
                          "BEGIN_DATA_FORMAT\nB C\nEND_DATA_FORMAT\nBEGIN_DATA\n2 3\nEND_DATA\n"}) {
    EXPECT_FALSE(ParseCgats(bad).ok()) << bad;
  }
}

TEST(ReferenceTest, FromNumbersSavedReadingsAndCgatsSamples) {
  const auto numbers = LoadReference("50,-1.5,+2");
  ASSERT_TRUE(numbers.ok());
  EXPECT_EQ(numbers->lab.L, 50);
  EXPECT_EQ(numbers->lab.A, -1.5);
  EXPECT_FALSE(numbers->spectrum);

  const auto dir = std::filesystem::temp_directory_path() / "tethrin-cli-reference-test";
  std::filesystem::create_directories(dir);
  auto r = Reading(60, 5, 5, std::vector<double>(31, 0.5));
  r.name = "grey";
  const auto saved = (dir / "grey.json").string();
  // WriteWholeFile returns an error that tests true when there is one, so ASSERT_FALSE here means
  // the file was written.
  ASSERT_FALSE(WriteWholeFile(saved, ReadingJson(SampleRecord{r, std::nullopt}).dump()));
  const auto fromJson = LoadReference(saved);
  ASSERT_TRUE(fromJson.ok()) << fromJson.error().text();
  EXPECT_EQ(fromJson->lab.L, 60);
  ASSERT_TRUE(fromJson->spectrum);
  // With a curve the reference is judged under the reading's own conditions.
  const auto underD65 = fromJson->LabUnder("d65", colorkit::TenDegree);
  ASSERT_TRUE(underD65.ok());
  // Y is 50 % of white, so L* = 116 * 0.5^(1/3) - 16 = 76.07. The saved Lab says 60, so this
  // number can only come from the curve.
  EXPECT_NEAR(underD65->L, 76.07, 0.1);  // a flat 0.5 reflector

  const auto chart = (dir / "chart.cgats").string();
  ASSERT_FALSE(WriteWholeFile(chart, FormatCgats(*CgatsWith(std::nullopt, {r}, "now"))));
  const auto fromCgats = LoadReference(chart + ":grey");
  ASSERT_TRUE(fromCgats.ok()) << fromCgats.error().text();
  EXPECT_EQ(fromCgats->spectrum->values.size(), 31u);
  EXPECT_EQ(fromCgats->spectrum->step, 10);
  EXPECT_TRUE(LoadReference(chart + ":1").ok()) << "a SAMPLE_ID works too";

  // The last one is a chart given without a sample name: it is refused even though it holds just
  // one sample.
  for (const std::string& bad : {std::string("50,x,1"), chart + ":nobody", (dir / "missing.json").string(), chart}) {
    EXPECT_FALSE(LoadReference(bad).ok()) << bad;
  }

  // Numbers that cannot be a Lab value say what they lack.
  const struct {
    const char* text;
    const char* says;
  } malformed[] = {
      {"40,0", "\"40,0\" has 2 numbers where L*, a* and b* make three"},
      {"40", "has 1 number where"},
      {"1,2,3,4", "has 4 numbers"},
      {"40,-,1", "is not three numbers"},
      {"101,0,0", "L* is from 0 to 100"},
      {"50,0,-250", "a* and b* are from -200 to 200"},
  };
  for (const auto& m : malformed) {
    const auto refused = LoadReference(m.text);
    // Stops here if the text was accepted, since error() is read on the next line.
    ASSERT_FALSE(refused.ok()) << m.text;
    EXPECT_NE(refused.error().text().find(m.says), std::string::npos) << refused.error().text();
  }
  std::filesystem::remove_all(dir);
}

TEST(ReferenceTest, AWholeChartMatchesSamplesByName) {
  const auto dir = std::filesystem::temp_directory_path() / "tethrin-cli-chart-test";
  std::filesystem::create_directories(dir);
  auto a = Reading(38.4, 13.6, 14.5, std::vector<double>(31, 0.1));
  a.name = "dark skin";
  auto b = Reading(65.9, 17.9, 17.9, std::vector<double>(31, 0.4));
  b.name = "light skin";
  // Any file name: a chart is known by its content.
  const auto path = (dir / "standards.txt").string();
  ASSERT_FALSE(WriteWholeFile(path, FormatCgats(*CgatsWith(std::nullopt, {a, b}, "now"))));
  const auto source = LoadReferenceSource(path);
  ASSERT_TRUE(source.ok()) << source.error().text();
  // A source is either a whole chart or one reference. The file's several samples put it in chart
  // and leave one unset.
  ASSERT_TRUE(source->chart);
  EXPECT_FALSE(source->one);
  const auto& chart = *source->chart;
  EXPECT_EQ(chart.names, (std::vector<std::string>{"dark skin", "light skin"}));
  ASSERT_NE(chart.find("light skin"), nullptr);
  // The label has the path:name form that LoadReference takes, so it can be passed back to name
  // this sample alone.
  EXPECT_EQ(chart.find("light skin")->label, path + ":light skin");
  EXPECT_EQ(chart.find("light skin")->lab.L, 65.9);
  // Both calls return a pointer to the same entry, so the name keeps the chart's spelling however
  // it was typed.
  EXPECT_EQ(chart.find("Light Skin"), chart.find("light skin")) << "a name typed in another case";
  EXPECT_EQ(chart.find("foliage"), nullptr);
  // A single reference is one sample of it, not the whole chart.
  EXPECT_NE(LoadReference(path).error().text().find("is a chart of 2 samples: name one"), std::string::npos);

  // Two standards of one name would make the match a guess.
  ASSERT_FALSE(WriteWholeFile(path, FormatCgats(*CgatsWith(std::nullopt, {a, a}, "now"))));
  const auto twice = LoadReferenceSource(path);
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().text().find("names the sample dark skin twice"), std::string::npos) << twice.error().text();
  ASSERT_FALSE(WriteWholeFile(path, "neither JSON nor CGATS\n"));
  EXPECT_FALSE(LoadReferenceSource(path).ok());
  std::filesystem::remove_all(dir);
}

TEST(OutputCheckTest, RefusesWhatCouldNotBeWrittenAndLeavesNothingBehind) {
  const auto dir = std::filesystem::temp_directory_path() / "tethrin-cli-output-test";
  // Clears what an earlier run may have left: an existing new.json would defeat the checks that
  // the probe creates nothing.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder");
  const auto fresh = (dir / "new.json").string();
  // These checks return an error, so false means the target can be used.
  EXPECT_FALSE(CheckWritable(fresh));
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "the probe leaves no empty file";
  EXPECT_TRUE(CheckWritable((dir / "missing" / "x.json").string()));
  EXPECT_TRUE(CheckWritable((dir / "folder").string()));
  EXPECT_TRUE(CheckWritable(""));

  const auto reading = Reading(50, 0, 0, std::vector<double>(31, 0.2));  // D50, 2°
  const auto cgats = (dir / "d50.cgats").string();
  ASSERT_FALSE(WriteWholeFile(cgats, FormatCgats(*CgatsWith(std::nullopt, {reading}, "now"))));
  EXPECT_FALSE(CheckCgatsTarget(cgats, "d50", colorkit::TwoDegree));
  // A file that does not exist yet has no conditions to conflict with, so D65 10° is accepted
  // where the existing D50 file refuses it. This relies on the probe above having left nothing at
  // that path.
  EXPECT_FALSE(CheckCgatsTarget(fresh, "d65", colorkit::TenDegree));
  const auto other = CheckCgatsTarget(cgats, "d65", colorkit::TenDegree);
  ASSERT_TRUE(other);
  EXPECT_NE(other.text().find("it holds readings under D50 2°, this one is under D65 10°"), std::string::npos)
      << other.text();
  EXPECT_TRUE(CheckCgatsTarget((dir / "folder").string(), "d50", colorkit::TwoDegree));

  const auto csv = (dir / "readings.csv").string();
  ASSERT_FALSE(WriteWholeFile(csv, CsvHeader(reading.spectrum) + CsvRow(SampleRecord{reading, std::nullopt}, std::nullopt)));
  EXPECT_FALSE(CheckCsvTarget(csv));
  // This header lacks the columns from readings to verdict. New rows added under it would put
  // their count and check beneath the curve's headings, so the file is refused.
  ASSERT_FALSE(WriteWholeFile(csv, "time,serial,name,illuminant,observer,L*,a*,b*,hex,400,410\n"));
  EXPECT_TRUE(CheckCsvTarget(csv)) << "an older file's columns";
  EXPECT_TRUE(CheckCgatsTarget(csv, "d50", colorkit::TwoDegree)) << "not CGATS";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bridge::cli
