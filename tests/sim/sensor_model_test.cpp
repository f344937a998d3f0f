// The simulated lumeno sensor and its demo package: readings follow the sample under the sensor,
// the compiled-in chart is the shipped data, and a scan of each chart patch through the whole
// chain (sensor → package models with the LED correction → Lab) lands on the published colour.
#include "sim/sensor_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "colorkit/spectral_curve.h"
#include "packagestore/package_store.h"
#include "sim/demo.h"
#include "sim/demo_package.h"
#include "sim/demo_walk.h"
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
  AddDemoPeripherals(tethrin, SensorRealism::Off());
  ASSERT_TRUE(InstallDemoSensor(tethrin, kSerial, SensorRealism::Off()));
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

namespace bridge::sim {
namespace {

// A steady clock the test moves by hand.
struct FakeClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> t =
      std::make_shared<std::chrono::steady_clock::time_point>();
  SimClock clock() const {
    return [t = t] { return *t; };
  }
  void advance(std::chrono::milliseconds d) const { *t += d; }
};

class RealisticChainTest : public DemoChainTest {
 protected:
  // The mean ΔE00 of `n` scans of `reflectance` to their mean Lab.
  double spread(LiveSensor& sensor, const std::vector<double>& reflectance, int n) {
    std::vector<colorkit::LabColor> labs;
    double L = 0, a = 0, b = 0;
    for (int i = 0; i < n; ++i) {
      labs.push_back(labOf(predict(package_, quantised(sensor.Read(reflectance)), &factor_), "d50", "2°"));
      L += labs.back().L / n;
      a += labs.back().A / n;
      b += labs.back().B / n;
    }
    const colorkit::LabColor mean{L, a, b};
    double sum = 0;
    for (const auto& lab : labs) sum += mean.DeltaE2000(lab);
    return sum / n;
  }
};

TEST_F(RealisticChainTest, RepeatedScansSpreadAsTheNoiseSettingImplies) {
  const auto tile = TileReflectance(Tile::White);
  const auto skin = PatchReflectance(ColorCheckerPatches()[1]);
  SensorRealism quiet = SensorRealism::Off();
  quiet.noise = SensorRealism{}.noise;
  SensorRealism loud = quiet;
  loud.noise *= 2;
  LiveSensor a(kSerial, quiet), b(kSerial, loud);
  for (const auto* sample : {&tile, &skin}) {
    const double s1 = spread(a, *sample, 40);
    const double s2 = spread(b, *sample, 40);
    std::cout << fmt::format("[noise] mean dE00 to the mean: {:.3f} at the default, {:.3f} at twice it\n", s1, s2);
    EXPECT_GT(s1, 0.01) << "repeated scans must differ";
    EXPECT_LT(s1, 0.3);
    // The spread follows the noise: twice the noise, about twice the spread.
    EXPECT_GT(s2 / s1, 1.5);
    EXPECT_LT(s2 / s1, 2.6);
  }
  LiveSensor off(kSerial, SensorRealism::Off());
  EXPECT_EQ(spread(off, skin, 5), 0.0);
}

TEST(SensorRealismTest, SameSeedSameReadingsOtherSeedOrDeviceOthers) {
  const auto tile = TileReflectance(Tile::Green);
  SensorRealism seven;
  seven.seed = 7;
  SensorRealism eight = seven;
  eight.seed = 8;
  FakeClock clock;  // one time for all, so only the noise can part them
  LiveSensor x(kSerial, seven, clock.clock()), y(kSerial, seven, clock.clock()), z(kSerial, eight, clock.clock()),
      w("1E0000000003", seven, clock.clock());
  const auto first = x.Read(tile);
  EXPECT_EQ(first, y.Read(tile));
  EXPECT_NE(first, z.Read(tile));
  EXPECT_NE(first, w.Read(tile));
  EXPECT_NE(x.Read(tile), first) << "the next scan has noise of its own";
  // A new seed restarts the stream.
  z.setRealism(seven);
  EXPECT_EQ(z.Read(tile), first);
}

TEST(SensorRealismTest, WarmUpDriftFadesAndAgeingMovesTheStoredWhite) {
  FakeClock clock;
  SensorRealism realism = SensorRealism::Off();
  realism.drift = 0.01;
  realism.ageing = 0.03;
  LiveSensor sensor(kSerial, realism, clock.clock());
  const auto cold = sensor.DriftFactors();
  EXPECT_NEAR(cold.front(), 1 - 0.013, 1e-12);  // the blue die's channels drift most
  EXPECT_NEAR(cold.back(), 1 - 0.007, 1e-12);
  clock.advance(std::chrono::seconds(60));
  EXPECT_NEAR(sensor.DriftFactors().front(), 1 - 0.013 / std::exp(1.0), 1e-12);
  clock.advance(std::chrono::minutes(10));
  for (double f : sensor.DriftFactors()) EXPECT_NEAR(f, 1.0, 1e-6);

  // The aged LED gives less, and the stored white readings hold what it gives.
  const auto fresh = DemoSensor().Read(TileReflectance(Tile::White));
  const auto stored = sensor.StoredWhite();
  const auto ageing = sensor.AgeingFactors();
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_LT(stored[i], fresh[i] * 0.99);
    EXPECT_NEAR(stored[i], fresh[i] * ageing[i], 1e-12);
  }
  EXPECT_LT(ageing.front(), ageing.back());
  clock.advance(std::chrono::hours(1));
  EXPECT_EQ(sensor.Read(TileReflectance(Tile::White)), stored) << "warm and noise-free";
}

TEST_F(RealisticChainTest, DemoWalkCalibratesAndReadsTheChartWithDefaultRealism) {
  // As a user of -simulate meets it: the device was switched on a moment ago (warming), its LED
  // has aged, every scan has noise; it connects (factor from its stored white), calibrates on
  // its tiles, then reads the 24 patches, a few seconds apart.
  FakeClock clock;
  LiveSensor sensor(kSerial, SensorRealism{}, clock.clock());
  auto storedForm = [](const std::vector<double>& values) {
    std::vector<double> out;
    const auto bytes = EncodeCalibrationValues(values);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back((bytes[i] << 8 | bytes[i + 1]) / 65535.0 + 0.2);
    return out;
  };
  auto factorFrom = [&](const std::vector<double>& white) {
    const auto predicted = predict(package_, white, nullptr);
    std::vector<double> factor;
    for (std::size_t i = 0; i < predicted.size(); ++i) factor.push_back(package_.Verification.WhiteTile[i] / predicted[i]);
    return factor;
  };
  auto read = [&](const std::vector<double>& reflectance) {
    clock.advance(std::chrono::seconds(3));
    return quantised(sensor.Read(reflectance));
  };
  const auto freshFactor = factor_;
  const auto& refs = package_.Verification;
  const auto white = read(TileReflectance(Tile::White));
  const auto green = read(TileReflectance(Tile::Green));
  const auto blue = read(TileReflectance(Tile::Blue));
  const double whiteDe = labOf(refs.WhiteTile, "d65", "10°").DeltaE2000(labOf(predict(package_, white, nullptr), "d65", "10°"));
  factor_ = factorFrom(white);
  const double greenDe = labOf(refs.GreenTile, "d65", "10°").DeltaE2000(labOf(predict(package_, green, &factor_), "d65", "10°"));
  const double blueDe = labOf(refs.BlueTile, "d65", "10°").DeltaE2000(labOf(predict(package_, blue, &factor_), "d65", "10°"));
  EXPECT_LE(whiteDe, 6.0);
  EXPECT_LE(greenDe, 1.0);
  EXPECT_LE(blueDe, 1.0);

  auto chart = [&](const std::vector<double>& factor) {
    double sum = 0, worst = 0;
    for (const auto& patch : ColorCheckerPatches()) {
      const auto lab = labOf(predict(package_, read(PatchReflectance(patch)), &factor), "d50", "2°");
      const double de = colorkit::LabColor{patch.L, patch.a, patch.b}.DeltaE2000(lab);
      sum += de;
      worst = std::max(worst, de);
    }
    return std::pair{sum / static_cast<double>(ColorCheckerPatches().size()), worst};
  };
  const auto calibrated = chart(factor_);
  const auto fromStored = chart(factorFrom(storedForm(sensor.StoredWhite())));
  const auto uncorrected = chart(freshFactor);
  std::cout << fmt::format(
      "[walk] tiles dE00 white {:.3f} green {:.3f} blue {:.3f}; chart mean/worst dE00: calibrated "
      "{:.3f}/{:.3f}, stored white {:.3f}/{:.3f}, factor of a fresh LED {:.3f}/{:.3f}\n",
      whiteDe, greenDe, blueDe, calibrated.first, calibrated.second, fromStored.first, fromStored.second,
      uncorrected.first, uncorrected.second);
  EXPECT_LT(calibrated.first, 1.0);
  EXPECT_LT(fromStored.first, 1.0);
  // The aged LED needs its own factor: a fresh LED's leaves the chart clearly further off.
  EXPECT_GT(uncorrected.first, fromStored.first + 0.3);
}

TEST(DemoWalkTest, MovesOnWhenTheLedWentOffSinceThePreviousScan) {
  const auto names = SampleNames();
  auto expected = [&](std::size_t i) { return quantised(DemoSensor().Read(*FindSample(names[i % names.size()]))); };
  // S a scan, O the LED switched off ("RGBOFF$"); the samples the scans read, in walk order.
  const std::pair<std::string, std::vector<std::size_t>> cases[] = {
      {"SOSOS", {0, 1, 2}},          // one reply awaited before each scan: one sample per scan
      {"SSSSS", {0, 0, 0, 0, 0}},    // a burst with the light on: one sample
      {"SSSOSS", {0, 0, 0, 1, 1}},   // the next burst, after the follow-ups of the first
      {"OSOOS", {0, 1}},             // the first scan reads the white tile; two offs move once
  };
  for (const auto& [steps, samples] : cases) {
    SCOPED_TRACE(steps);
    Tethrin tethrin;
    AddDemoPeripherals(tethrin, SensorRealism::Off());
    ASSERT_TRUE(StartDemoWalk(tethrin, kSerial));
    std::size_t read = 0;
    for (const char step : steps) {
      if (step == 'O') {
        tethrin.receive("RGBOFF$");
        continue;
      }
      ASSERT_LT(read, samples.size());
      EXPECT_EQ(scan(tethrin), expected(samples[read])) << "scan " << read;
      ++read;
    }
  }
  // Round the whole walk and back to the white tile.
  Tethrin tethrin;
  AddDemoPeripherals(tethrin, SensorRealism::Off());
  ASSERT_TRUE(StartDemoWalk(tethrin, kSerial));
  for (std::size_t sample = 0; sample <= names.size(); ++sample) {
    EXPECT_EQ(scan(tethrin), expected(sample)) << sample;
    tethrin.receive("RGBOFF$");
  }
}

TEST(DemoSettingsTest, ReadsEachKeyAndRefusesBadValuesWhole) {
  DemoSettings s;
  ASSERT_FALSE(ApplyDemoSettings("noise=0.002 seed=42,drift=0 drift-time=30 ageing=0.05", s));
  EXPECT_EQ(s.sensor.noise, 0.002);
  EXPECT_EQ(s.sensor.seed, 42u);
  EXPECT_EQ(s.sensor.drift, 0.0);
  EXPECT_EQ(s.sensor.driftTime, std::chrono::seconds(30));
  EXPECT_EQ(s.sensor.ageing, 0.05);
  ASSERT_FALSE(ApplyDemoSettings("off", s));
  EXPECT_EQ(s.sensor.noise, 0.0);
  EXPECT_EQ(s.sensor.ageing, 0.0);
  for (const char* bad : {"noise=-1", "noise=x", "seed=1.5", "colour=3", "walk-gap=0", "drift", "noise=0.5"}) {
    DemoSettings t;
    const auto err = ApplyDemoSettings(std::string("seed=9 ") + bad, t);
    EXPECT_TRUE(err) << bad;
    EXPECT_NE(err.text().find(bad), std::string::npos) << err.text();
    EXPECT_EQ(t.sensor.seed, SensorRealism{}.seed) << "nothing changes on an error: " << bad;
  }
}

}  // namespace
}  // namespace bridge::sim
