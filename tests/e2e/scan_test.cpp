// SCAN end to end: the service with a package directory written here and a simulated tethrin on a
// pseudo-terminal. The expected replies are computed below with plain loops over the CIE tables,
// independently of the service's colour code.
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_client.h"
#include "sim/peripheral.h"
#include "sim/pty_link.h"
#include "sim/simulator.h"
#include "support/process.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Values = std::vector<double>;
using Matrix = std::vector<Values>;

// Upper case on purpose: the scans below send this serial in lower case and expect the reply to
// carry this form.
constexpr const char* kSerial = "1E00000000AB";
constexpr std::size_t kChannels = 16;
// One band per 10 nm from 400 to 700 nm, which matches the start and step the replies are checked
// for.
constexpr std::size_t kBands = 31;

// --- The package: two linear-algebra layers, the first marked for LED adjustment. ---

struct Layer {
  std::string type;
  // Indexed as weights[output][input]; bias has one entry per row, and its length is taken as the
  // layer's output count.
  Matrix weights;  // one row per output node
  Values bias;
};

// Spreads 16 channels over 31 bands. Band j weights the channels with a bell curve centred on
// channel j/2, so band 10 takes 0.12 of channel 5 and about 0.093 of channels 4 and 6, while band
// 30 peaks on the last channel, 15. The bias cycles through 0, 0.01 and 0.02, so leaving it out or
// shifting it changes the result.
Layer firstModel() {
  Layer l{"LinearLayer", Matrix(kBands, Values(kChannels)), Values(kBands)};
  for (std::size_t j = 0; j < kBands; ++j) {
    for (std::size_t k = 0; k < kChannels; ++k) {
      const double d = static_cast<double>(j) / 2.0 - static_cast<double>(k);
      l.weights[j][k] = 0.12 * std::exp(-d * d / 4.0);
    }
    l.bias[j] = 0.01 * static_cast<double>(j % 3);
  }
  return l;
}

// Each band keeps 0.95 of itself plus 0.03 of the band below it, less 0.01. The matrix is not
// symmetric, so reading it with rows and columns swapped gives another curve.
Layer secondModel() {
  Layer l{"ReluLayer", Matrix(kBands, Values(kBands, 0.0)), Values(kBands, -0.01)};
  for (std::size_t j = 0; j < kBands; ++j) {
    l.weights[j][j] = 0.95;
    if (j > 0) l.weights[j][j - 1] = 0.03;
  }
  return l;
}

// Reflectances run from 0.88 to 0.892 in a cycle of seven bands. A tile that is not flat makes the
// correction differ from band to band.
Values whiteTile() {
  Values v(kBands);
  for (std::size_t i = 0; i < kBands; ++i) v[i] = 0.88 + 0.002 * static_cast<double>(i % 7);
  return v;
}

// The layer types include the input layer, but biasWeights and weights hold one entry for each
// layer after it. That is why the bias and the matrix are each wrapped in a one-element array.
nlohmann::json annJson(const Layer& l, std::size_t inputs) {
  return {{"layerTypes", {"InputLayer", l.type}},
          {"shape", {inputs, l.bias.size()}},
          {"biasWeights", {l.bias}},
          {"weights", {l.weights}}};
}

// The serial is written into the package as well as used for its file name by the callers, so a
// planted file such as A/B.json is a complete package for the serial "A/B".
nlohmann::json packageJson(const std::string& serial) {
  return {{"serial", serial},
          {"model", "LM-TEST"},
          {"name", "e2e"},
          {"batch", "BATCH-9"},
          {"ann_descs",
           {{{"output_node_shape", kBands}, {"led_adjustment_after", true}, {"name", "first"},
             {"data", annJson(firstModel(), kChannels)}},
            {{"output_node_shape", kBands}, {"led_adjustment_after", false}, {"name", "second"},
             {"data", annJson(secondModel(), kBands)}}}},
          {"verification_tile_data",
           {{"white_spectrum", whiteTile()}, {"green_spectrum", Values(kBands, 0.2)},
            {"blue_spectrum", Values(kBands, 0.3)}}}};
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is flushed before a
  // caller goes on to start the service.
  std::ofstream(path) << text;
}

// --- The arithmetic, written out. ---

double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

// Computes weights times input plus bias for one layer. A ReluLayer also cuts negative outputs to
// zero; other types stay linear. The input must not be longer than a weight row.
Values evaluate(const Layer& l, const Values& in) {
  Values out(l.bias.size());
  for (std::size_t j = 0; j < out.size(); ++j) {
    double z = 0;
    for (std::size_t k = 0; k < in.size(); ++k) z += l.weights[j][k] * in[k];
    z += l.bias[j];
    out[j] = l.type == "ReluLayer" ? std::max(z, 0.0) : z;
  }
  return out;
}

// What the peripheral's 16-bit values become on the way: sense values and stored calibration.
Values asSent(const Values& v) {
  Values out;
  for (double x : v) out.push_back(std::round(x * 65535) / 65535);
  return out;
}
// Stored readings are encoded with an offset of 0.2. For example 0.71 becomes 0.51 * 65535 =
// 33422.85, is rounded to 33423, and reads back as about 0.7100023.
Values asStored(const Values& v) {
  Values out;
  for (double x : v) out.push_back(std::round((x - 0.2) * 65535) / 65535 + 0.2);
  return out;
}

// The white correction sits between the two models, where the package sets led_adjustment_after.
// Each band is multiplied by the tile's reflectance over the first model's output for the stored
// white readings: a tile value of 0.88 against a white output of 0.44 doubles the band.
Values expectedCurve(const Values& sense, const Values& calibration) {
  Values white = evaluate(firstModel(), asStored(calibration));
  // The white spectrum is rounded to six decimals before it is divided by, while the sample's
  // spectrum is rounded only after the second model. Moving either rounding shifts the expected
  // values slightly.
  for (double& x : white) x = roundTo(x, 1e6);
  const Values tile = whiteTile();
  Values spectrum = evaluate(firstModel(), asSent(sense));
  for (std::size_t i = 0; i < spectrum.size(); ++i) spectrum[i] *= tile[i] / white[i];
  spectrum = evaluate(secondModel(), spectrum);
  for (double& x : spectrum) x = roundTo(x, 1e6);
  return spectrum;
}

// Columns of a CIE table file, by header name.
std::map<std::string, Values> readTable(const std::string& file) {
  std::ifstream in(std::string(BRIDGE_SOURCE_DIR) + "/data/cie/" + file);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  std::stringstream header(line);
  for (std::string name; std::getline(header, name, ',');) names.push_back(name);
  std::map<std::string, Values> columns;
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::string cell;
    // Cells are matched to names by position, so a row may not have more cells than the header,
    // and std::stod throws on a cell that does not start with a number.
    for (std::size_t c = 0; std::getline(row, cell, ','); ++c) columns[names[c]].push_back(std::stod(cell));
  }
  return columns;
}

struct WhitePoint {
  double x, y, z;
};

// Sums curve, illuminant and observer into XYZ band by band, then converts to L*a*b* relative to
// the given white point. The illuminant must be a column name of the table.
std::array<double, 3> expectedLab(const Values& curve, const std::string& illuminant,
                                  const std::string& observerFile, WhitePoint w) {
  auto power = readTable("illuminants_10nm.csv")[illuminant];
  auto observer = readTable(observerFile);
  // The tables are taken to start at 340 nm in steps of 10, so the curve's first band is row 6 and
  // its last, 700 nm, is row 36.
  const std::size_t start = (400 - 340) / 10;
  double k = 0, X = 0, Y = 0, Z = 0;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const double s = power[start + i];
    const double rs = curve[i] * s;
    // Dividing by k makes a curve of 1 in every band come out as Y = 1, hence L = 100, whatever
    // the scale of the illuminant's power.
    k += observer["y"][start + i] * s;
    X += rs * observer["x"][start + i];
    Y += rs * observer["y"][start + i];
    Z += rs * observer["z"][start + i];
  }
  // The cube root applies above (6/29)^3, about 0.00886, and a straight line below it. Both
  // branches give 24/116 at the limit, so the function has no jump there.
  auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::pow(t, 0.333333333333) : (24389.0 / 27.0 * t + 16) / 116;
  };
  const double fx = f(X / k * 100 / (100 * w.x));
  const double fy = f(Y / k * 100 / (100 * w.y));
  const double fz = f(Z / k * 100 / (100 * w.z));
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// --- The test. ---

class ScanEndToEnd : public ::testing::Test {
 protected:
  // The order matters: packages are on disk before the service starts, since later ones do not
  // count, and the simulator is running before its path is handed to the service.
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/scan-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    packages = dir / "packages";
    writeFile(packages / (std::string(kSerial) + ".json"), packageJson(kSerial).dump(1));
    // Files a client's serial could reach if it were ever turned into a path.
    writeFile(packages / "A" / "B.json", packageJson("A/B").dump());
    writeFile(dir / "X.json", packageJson("../X").dump());

    simulator = std::make_unique<sim::Simulator>(sim::PtyLink::Opener((dir / "tethrin").string()));
    sim::Peripheral lumeno(sim::PeripheralKind::Lumeno, kSerial, -50);
    lumeno.setStoredCalibration(calibration);
    lumeno.setSenseValues(sense);
    simulator->tethrin().addPeripheral(std::move(lumeno));
    ASSERT_TRUE(simulator->start().ok());

    port = testing::freePort();
    service = std::make_unique<testing::ChildProcess>(
        BRIDGE_EXE,
        std::vector<std::string>{"-port", std::to_string(port), "-web_port", "0", "-serial_port", simulator->path(),
                                 "-packages", packages.string()},
        std::string(BRIDGE_BINARY_DIR) + "/e2e-scan");
    client = testing::connectWithRetry(port, 10s);
    ASSERT_TRUE(client);
    talk = std::make_unique<testing::JsonConversation>(*client);
  }

  // Runs even when SetUp stopped at a failed assertion, hence the check on simulator. The
  // conversation holds a reference to the client and goes first; the service ends before the
  // simulated tethrin it talks to.
  void TearDown() override {
    talk.reset();
    client.reset();
    service.reset();
    if (simulator) simulator->stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // ASSERT macros need a void function, so a missing reply is recorded with EXPECT and a null JSON
  // value is returned in its place.
  nlohmann::json scan(const nlohmann::json& parameters) {
    auto reply = talk->request({{"command", "SCAN"}, {"parameters", parameters}});
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(nlohmann::json());
  }

  // A lumeno whose stored white readings cannot be had has no correction factor: its scans
  // answer the computation error instead of a spectrum of the models' biases.
  void expectScansRefused() {
    ASSERT_TRUE(talk->discoverAndConnect(kSerial)) << service->out();
    // The second scan shows that the first refusal leaves nothing behind that would let a later
    // scan through.
    for (int i = 0; i < 2; ++i) {
      const auto reply = scan({{"serial", kSerial}});
      EXPECT_EQ(reply.value("error_code", ""), "ek-spectrum-computation-failed") << reply.dump();
      // The payload is looked up only once it is known to exist, because operator[] on a const
      // JSON object requires the key to be there.
      EXPECT_FALSE(reply.contains("payload") && reply["payload"].contains("curve")) << reply.dump();
    }
  }

  // Values lie between 0.3 and 0.7, never above the white readings below, as for a sample darker
  // than the tile.
  Values sense = [] {
    Values v(kChannels);
    for (std::size_t i = 0; i < kChannels; ++i) v[i] = 0.3 + 0.4 * std::sin(0.3 * static_cast<double>(i)) * std::sin(0.3 * static_cast<double>(i));
    return v;
  }();
  // Runs from 0.70 to 0.85, which stays within the stored encoding's range once its 0.2 offset is
  // taken off.
  Values calibration = [] {
    Values v(kChannels);
    for (std::size_t i = 0; i < kChannels; ++i) v[i] = 0.7 + 0.01 * static_cast<double>(i);
    return v;
  }();
  fs::path dir, packages;
  std::unique_ptr<sim::Simulator> simulator;
  std::uint16_t port = 0;
  std::unique_ptr<testing::ChildProcess> service;
  std::unique_ptr<testing::LineClient> client;
  std::unique_ptr<testing::JsonConversation> talk;
};

TEST_F(ScanEndToEnd, RepliesMatchTheArithmetic) {
  ASSERT_TRUE(talk->discoverAndConnect(kSerial)) << service->out();
  // Computed once for both cases, since illuminant and observer affect only the lab values and not
  // the curve.
  const Values curve = expectedCurve(sense, calibration);
  struct Case {
    nlohmann::json lab;
    const char* illuminant;
    const char* observerFile;
    WhitePoint white;
    const char* observer;
  } cases[] = {
      {nlohmann::json::object(), "d50", "observer_2deg_10nm.csv", {0.96422, 1.0, 0.82521}, "TWO_DEGREE"},
      {{{"illuminant", "D65"}, {"observer", "ten_degree"}}, "d65", "observer_10deg_10nm.csv",
       {0.94811, 1.0, 1.07304}, "TEN_DEGREE"},
  };
  for (const Case& c : cases) {
    nlohmann::json parameters = {{"serial", "1e00000000ab"}};
    if (!c.lab.empty()) parameters["lab"] = c.lab;
    const auto reply = scan(parameters);
    ASSERT_FALSE(reply.contains("error_code")) << reply.dump();
    const auto& p = reply["payload"];
    EXPECT_EQ(p["serial"], kSerial);
    EXPECT_EQ(p["model"], "LM-TEST");
    EXPECT_EQ(p["batch"], "BATCH-9");
    EXPECT_EQ(p["start"], 400);
    EXPECT_EQ(p["step"], 10);
    ASSERT_EQ(p["curve"].size(), kBands);
    for (std::size_t i = 0; i < kBands; ++i) {
      // Both sides are rounded to six decimals, so the tolerance lets them differ by one step in
      // the last digit but not by two.
      EXPECT_NEAR(p["curve"][i].get<double>(), curve[i], 1.5e-6) << "band " << i;
    }
    const auto sent = asSent(sense);
    ASSERT_EQ(p["sense_values"].size(), kChannels);
    // Compared exactly: the 16-bit count over 65535 has to arrive without any further rounding.
    for (std::size_t i = 0; i < kChannels; ++i) EXPECT_EQ(p["sense_values"][i].get<double>(), sent[i]);

    const auto lab = expectedLab(curve, c.illuminant, c.observerFile, c.white);
    EXPECT_NEAR(p["lab"]["L"].get<double>(), roundTo(lab[0], 1e5), 1.5e-5);
    EXPECT_NEAR(p["lab"]["a"].get<double>(), roundTo(lab[1], 1e5), 1.5e-5);
    EXPECT_NEAR(p["lab"]["b"].get<double>(), roundTo(lab[2], 1e5), 1.5e-5);
    EXPECT_EQ(p["lab"]["illuminant"], c.illuminant);
    EXPECT_EQ(p["lab"]["observer"], c.observer);
  }
}

TEST_F(ScanEndToEnd, SerialsNeverBecomePathsAndLatePackagesDoNotCount) {
  ASSERT_TRUE(talk->discoverAndConnect(kSerial)) << service->out();
  // Written after the service is up and connected, so this valid package must still be answered as
  // absent.
  writeFile(packages / "1E00000000AC.json", packageJson("1E00000000AC").dump());
  // The first two serials name files that SetUp planted: joined to the package directory, "../X"
  // plus ".json" would reach a real package. The error therefore cannot come from a file merely
  // not being there.
  for (const char* serial : {"A/B", "../X", "../../etc/passwd", "1E00000000AC"}) {
    const auto reply = scan({{"serial", serial}});
    EXPECT_EQ(reply["error_code"], "ek-no-device-package") << serial;
    EXPECT_EQ(reply["payload"]["serial"], serial);
  }
  const auto config = talk->request({{"command", "GETCONFIGURATION"}});
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["payload"]["serials"], nlohmann::json::array({kSerial}));
}

TEST_F(ScanEndToEnd, NoStoredReadingsMeansNoScans) {
  // The service is already running but has not connected to the lumeno yet; the connection is made
  // inside expectScansRefused, after the readings are gone.
  ASSERT_TRUE(simulator->tethrin().clearStoredCalibration(kSerial));
  expectScansRefused();
}

TEST_F(ScanEndToEnd, NoCalibrationCharacteristicMeansNoScans) {
  // Here the characteristic itself is switched off instead of its contents being cleared, and the
  // outcome must be the same.
  ASSERT_TRUE(simulator->tethrin().setCalibrationCharacteristic(kSerial, false));
  expectScansRefused();
}

}  // namespace
}  // namespace bridge
