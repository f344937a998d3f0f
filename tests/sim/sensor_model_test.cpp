// The simulated lumeno sensor and its demo package: readings follow the sample under the sensor,
// the compiled-in chart is the shipped data, and a scan of each chart patch through the whole
// chain (sensor → package models with the LED correction → Lab) lands on the published colour.
#include "sim/sensor_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "colorkit/spectral_curve.h"
#include "packagestore/package_store.h"
#include "sim/demo.h"
#include "sim/demo_package.h"
#include "sim/samples.h"
#include "sim/uuids.h"

namespace bridge::sim {
namespace {

using packagestore::FileInfo;

const std::string kSerial(kDemoLumenoSerial);

std::string sourceFile(const std::string& relative) {
  std::ifstream in(std::string(BRIDGE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) out.push_back(cell);
  return out;
}

// A scan as the peripheral answers it: the notification's 16-bit values back as sense values.
std::vector<double> scan(Tethrin& tethrin) {
  std::vector<double> values;
  tethrin.withPeripheral(kSerial, [&](Peripheral& p) {
    std::optional<std::vector<std::uint8_t>> note;
    const std::uint8_t trigger[] = {kScanTrigger};
    ASSERT_TRUE(p.write(*p.indexOf(uuids::SpectralScanChar), trigger, note));
    ASSERT_TRUE(note.has_value());
    for (std::size_t i = 0; i + 1 < note->size(); i += 2) {
      values.push_back(((*note)[i] << 8 | (*note)[i + 1]) / 65535.0);
    }
  });
  return values;
}

std::vector<double> quantised(std::vector<double> values) {
  for (double& v : values) v = Quantised(v);
  return values;
}

TEST(SensorModelTest, WhiteTileFitsTheStoredCalibrationForm) {
  // The stored form holds 0.2 to 1.2, and scans saturate at 1.0.
  for (double v : DemoSensor().Read(TileReflectance(Tile::White))) {
    EXPECT_GT(v, 0.3);
    EXPECT_LT(v, 0.95);
  }
  const std::vector<double> perfectWhite(kSampleBands, 1.0);
  for (double v : DemoSensor().Read(perfectWhite)) {
    EXPECT_NEAR(v, SensorModel::kWhiteFullScale, 1e-12);
  }
  const std::vector<double> tooBright(kSampleBands, 2.0);
  for (double v : DemoSensor().Read(tooBright)) EXPECT_EQ(v, 1.0);
  EXPECT_EQ(DemoSensor().Read({}), std::vector<double>(kLumenoChannels, 0.0));
}

TEST(SensorModelTest, ScansReportTheSampleUnderTheSensor) {
  Tethrin tethrin;
  AddDemoPeripherals(tethrin);
  ASSERT_TRUE(InstallDemoSensor(tethrin, kSerial));
  const auto white = DemoSensor().Read(TileReflectance(Tile::White));
  EXPECT_EQ(scan(tethrin), quantised(white));
  tethrin.withPeripheral(kSerial, [&](Peripheral& p) {
    EXPECT_EQ(p.storedCalibrationBytes(), EncodeCalibrationValues(white));
  });

  ASSERT_TRUE(PlaceSample(tethrin, kSerial, "Dark_Skin"));
  const auto darkSkin = scan(tethrin);
  EXPECT_EQ(darkSkin, quantised(DemoSensor().Read(PatchReflectance(ColorCheckerPatches()[0]))));
  ASSERT_TRUE(PlaceSample(tethrin, kSerial, "13"));  // "blue" by chart number
  const auto blue = scan(tethrin);
  // A blue patch gives most in the short-wave channels, relative to white; skin the reverse.
  EXPECT_GT(blue.front() / white.front(), blue.back() / white.back());
  EXPECT_LT(darkSkin.front() / white.front(), darkSkin.back() / white.back());

  EXPECT_FALSE(PlaceSample(tethrin, kSerial, "no such sample"));
  EXPECT_FALSE(PlaceSample(tethrin, "000000000000", "white tile"));
  EXPECT_FALSE(InstallDemoSensor(tethrin, "000000000000"));
  EXPECT_EQ(scan(tethrin), blue);  // failed placements leave the sample where it was
}

TEST(SamplesTest, FindsSamplesByNameOrChartNumber) {
  const auto patches = ColorCheckerPatches();
  const struct {
    const char* name;
    std::optional<std::vector<double>> expected;
  } cases[] = {
      {"white tile", TileReflectance(Tile::White)},
      {"Green_Tile", TileReflectance(Tile::Green)},
      {"dark skin", PatchReflectance(patches[0])},
      {"white 9.5 (.05 D)", PatchReflectance(patches[18])},
      {"24", PatchReflectance(patches[23])},
      {"25", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FindSample(c.name), c.expected) << c.name;
  EXPECT_EQ(SampleNames().size(), 27u);
}

TEST(SamplesTest, CompiledChartIsTheShippedData) {
  std::istringstream refl(sourceFile("data/colorchecker/colorchecker_reflectance_10nm.csv"));
  std::istringstream labs(sourceFile("data/colorchecker/colorchecker_lab_d50.csv"));
  std::string line;
  const auto patches = ColorCheckerPatches();
  ASSERT_EQ(patches.size(), 24u);
  ASSERT_TRUE(std::getline(refl, line));
  const auto header = splitCsv(line);
  ASSERT_EQ(header.size(), 25u);
  for (std::size_t band = 0; band < kCheckerBands; ++band) {
    ASSERT_TRUE(std::getline(refl, line));
    const auto cells = splitCsv(line);
    ASSERT_EQ(cells.size(), 25u);
    EXPECT_EQ(std::stoi(cells[0]), kCheckerStartNm + kCheckerStepNm * static_cast<int>(band));
    for (std::size_t p = 0; p < 24; ++p) {
      EXPECT_EQ(patches[p].reflectance[band], std::stod(cells[p + 1])) << header[p + 1];
    }
  }
  ASSERT_TRUE(std::getline(labs, line));
  for (std::size_t p = 0; p < 24; ++p) {
    ASSERT_TRUE(std::getline(labs, line));
    const auto cells = splitCsv(line);
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(patches[p].name, cells[1]);
    EXPECT_EQ(header[p + 1], cells[1]);
    EXPECT_EQ(patches[p].L, std::stod(cells[2]));
    EXPECT_EQ(patches[p].a, std::stod(cells[3]));
    EXPECT_EQ(patches[p].b, std::stod(cells[4]));
  }
}

// Every number of two JSON documents, compared at the same place; texts and shapes exactly.
void expectSameJson(const nlohmann::json& a, const nlohmann::json& b, const std::string& where) {
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    EXPECT_NEAR(x, y, 1e-9 * std::max(1.0, std::abs(x))) << where;
    return;
  }
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) expectSameJson(a[i], b[i], fmt::format("{}[{}]", where, i));
  } else if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (const auto& [key, value] : a.items()) {
      ASSERT_TRUE(b.contains(key)) << where << "." << key;
      expectSameJson(value, b[key], where + "." + key);
    }
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

TEST(DemoPackageTest, ShippedFileIsWhatTheGeneratorWrites) {
  const std::string shipped = sourceFile("data/packages/" + kSerial + ".json");
  ASSERT_FALSE(shipped.empty()) << "run make-demo-package data/packages";
  expectSameJson(nlohmann::json::parse(shipped),
                 nlohmann::json::parse(MakeDemoPackageText(kSerial)), "package");
}

// The package's models as a scan runs them: each model in turn; after the first one marked for
// the LED correction, either stop (no factor yet) or multiply by the factor.
std::vector<double> predict(const FileInfo& package, std::vector<double> values,
                            const std::vector<double>* factor) {
  for (const auto& model : package.AnnDescriptions) {
    auto out = model.Data.Predict(values);
    EXPECT_TRUE(out.ok());
    values = std::move(out).value();
    if (!model.ApplyLedAdjustementAfterPredict) continue;
    if (factor == nullptr) break;
    EXPECT_EQ(factor->size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] *= (*factor)[i];
  }
  for (double& v : values) v = std::round(v * 1e6) / 1e6;
  return values;
}

colorkit::LabColor labOf(const std::vector<double>& spectrum, std::string_view illuminant,
                         std::string_view observer) {
  colorkit::SpectralCurve curve{kSampleStartNm, kSampleStepNm, spectrum};
  auto lab = curve.ToLab(illuminant, observer);
  EXPECT_TRUE(lab.ok());
  return lab.ok() ? *lab : colorkit::LabColor{};
}

class DemoChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = packagestore::Load(std::string(BRIDGE_SOURCE_DIR) + "/data/packages/" +
                                     kSerial + ".json");
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    package_ = std::move(loaded).value();
    // What the service reads back from the peripheral: its stored white-tile readings.
    const auto stored = EncodeCalibrationValues(DemoSensor().Read(TileReflectance(Tile::White)));
    for (std::size_t i = 0; i + 1 < stored.size(); i += 2) {
      calibration_.push_back((stored[i] << 8 | stored[i + 1]) / 65535.0 + 0.2);
    }
    const auto white = predict(package_, calibration_, nullptr);
    ASSERT_EQ(white.size(), package_.Verification.WhiteTile.size());
    for (std::size_t i = 0; i < white.size(); ++i) {
      factor_.push_back(package_.Verification.WhiteTile[i] / white[i]);
    }
  }

  std::vector<double> scanOf(const std::vector<double>& reflectance) const {
    return predict(package_, quantised(DemoSensor().Read(reflectance)), &factor_);
  }

  FileInfo package_;
  std::vector<double> calibration_;
  std::vector<double> factor_;
};

TEST_F(DemoChainTest, ChartPatchesLandOnTheirPublishedLab) {
  double sum = 0;
  double worst = 0;
  std::string worstName;
  for (const auto& patch : ColorCheckerPatches()) {
    const auto lab = labOf(scanOf(PatchReflectance(patch)), "d50", "2°");
    const colorkit::LabColor published{patch.L, patch.a, patch.b};
    const double de = published.DeltaE2000(lab);
    sum += de;
    if (de > worst) {
      worst = de;
      worstName = patch.name;
    }
  }
  const double mean = sum / static_cast<double>(ColorCheckerPatches().size());
  std::cout << fmt::format("[chart] mean dE00 {:.3f}, worst {:.3f} ({})\n", mean, worst, worstName);
  // The patches take no part in the fit; part of what remains is the chart's light outside the
  // 400 to 700 nm that a scan reports.
  EXPECT_LE(mean, 0.2);
  EXPECT_LE(worst, 0.5);
}

TEST_F(DemoChainTest, TilesPassTheCalibrationChecksWithRoomToSpare) {
  // Calibration compares under d65 and 10°: the white tile uncorrected (limit 6.0), green and blue
  // corrected by the factor their white tile gives (limit 1.0).
  const auto& refs = package_.Verification;
  const auto whiteLab = labOf(predict(package_, calibration_, nullptr), "d65", "10°");
  const double white = labOf(refs.WhiteTile, "d65", "10°").DeltaE2000(whiteLab);
  EXPECT_LT(white, 0.5);
  for (auto [tile, ref] : {std::pair{Tile::Green, &refs.GreenTile}, std::pair{Tile::Blue, &refs.BlueTile}}) {
    const auto lab = labOf(scanOf(TileReflectance(tile)), "d65", "10°");
    const double de = labOf(*ref, "d65", "10°").DeltaE2000(lab);
    std::cout << fmt::format("[tiles] white {:.4f}, {} {:.4f}\n", white,
                             tile == Tile::Green ? "green" : "blue", de);
    EXPECT_LT(de, 0.3);
  }
}

}  // namespace
}  // namespace bridge::sim
