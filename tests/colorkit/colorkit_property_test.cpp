// Property tests over random input: whatever curve, network, matrix or name arrives, the library
// answers with a value or an error and never reads outside a list or table (run under ASan).
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "colorkit/ann/ann_data.h"
#include "colorkit/color.h"
#include "colorkit/matrix/matrix.h"
#include "colorkit/spectral_curve.h"

namespace bridge::colorkit {
namespace {

// Source of all random input here. The seed is fixed and each test makes its own instance, so a
// failing case comes back on the next run with the same standard library. Adding or moving a draw
// changes everything drawn after it.
class Random {
 public:
  // Both ends are included, so integer(0, 3) == 0 holds about one time in four.
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
  // Runs from 0 to hi inclusive, which makes empty lists part of the normal input.
  std::size_t size(std::size_t hi) { return static_cast<std::size_t>(integer(0, static_cast<int>(hi))); }
  std::vector<double> values(std::size_t hi) {
    std::vector<double> out(size(hi));
    for (double& v : out) v = real(-5, 5);
    return out;
  }
  // The list must not be empty: size() - 1 would wrap around, and the range given to the
  // distribution would be invalid.
  template <class T>
  const T& pick(const std::vector<T>& from) { return from[size(from.size() - 1)]; }
  // Short texts of bytes likely to matter: name letters, digits, the degree sign's bytes, junk.
  std::string text() {
    // Bytes are drawn one by one, so a text can be broken UTF-8 or half a degree sign. With at
    // most six bytes, short names such as "d65", "F11" or "10°" can arise, but "two_degree"
    // cannot.
    static const std::string alphabet = "dDfFaAeEtTwWoO_nN2105\xC2\xB0\xC5\xBF\xFF ";
    std::string out(size(6), ' ');
    for (char& c : out) c = alphabet[size(alphabet.size() - 1)];
    return out;
  }

 private:
  std::mt19937_64 engine_{20240611};
};

TEST(ColorkitPropertyTest, RandomCurvesIntegrateOrFail) {
  Random rnd;
  std::vector<std::string> illuminants(AllIlluminants.begin(), AllIlluminants.end());
  // Near misses beside the listed names: wrong case, cut or extended names, and "E", which has a
  // white point but is not in AllIlluminants.
  for (const char* other : {"E", "D65", "F", "Fx", ""}) illuminants.emplace_back(other);
  const std::vector<std::string> observers = {TwoDegree, TenDegree, "2", ""};
  int integrated = 0;
  for (int i = 0; i < 20000; ++i) {
    SpectralCurve curve;
    // One curve in four starts anywhere within ±100000. The others start on a multiple of 5 from
    // 325 to 840, so that many of them can get through to the integration.
    curve.WavelengthStart = rnd.integer(0, 3) == 0 ? rnd.integer(-100000, 100000)
                                                   : 340 + 5 * rnd.integer(-3, 100);
    // One step in three is arbitrary, zero and negative values included; the rest are 5 or 10.
    curve.WavelengthStep = rnd.integer(0, 2) == 0 ? rnd.integer(-20, 20) : 5 * rnd.integer(1, 2);
    curve.Spectrum = rnd.values(rnd.integer(0, 3) == 0 ? 110 : 40);
    const std::string illuminant = rnd.integer(0, 9) == 0 ? rnd.text() : rnd.pick(illuminants);
    const std::string observer = rnd.integer(0, 9) == 0 ? rnd.text() : rnd.pick(observers);
    auto lab = curve.ToLab(illuminant, observer);
    if (!lab.ok()) {
      // A refusal must carry a message, whichever of the inputs caused it.
      EXPECT_FALSE(lab.error().text().empty());
      continue;
    }
    ++integrated;
    EXPECT_TRUE(std::isfinite(lab->L) && std::isfinite(lab->A) && std::isfinite(lab->B));
    // The result bears the illuminant name exactly as requested.
    EXPECT_EQ(lab->Illuminant, illuminant);
  }
  EXPECT_GT(integrated, 1000);  // the generator reaches the integration, not only the errors
}

TEST(ColorkitPropertyTest, RandomNetworksPredictOrFail) {
  Random rnd;
  const std::vector<std::string> types = {"ReluLayer", "SigmoidLayer", "LinearLayer", "TanhLayer"};
  int predicted = 0;
  for (int i = 0; i < 20000; ++i) {
    ann::AnnData net;
    const std::size_t layers = rnd.size(4);
    for (std::size_t l = 0; l < layers; ++l) {
      net.LayerTypes.push_back(rnd.pick(types));
      // Mostly consistent shapes, sometimes off by one either way or negative.
      net.Shape.push_back(rnd.integer(-1, 5));
    }
    // The bound draws a new number on every pass, so the list lengths vary around what the layers
    // need. With three layers, which need two entries, one to three are made.
    for (std::size_t l = 0; l + 1 < layers + static_cast<std::size_t>(rnd.integer(0, 2)) - 1; ++l) {
      net.BiasWeights.push_back(rnd.values(6));
      std::vector<std::vector<double>> nodes(rnd.size(6));
      for (auto& node : nodes) node = rnd.values(6);
      net.Weights.push_back(std::move(nodes));
    }
    const std::vector<double> input = rnd.values(6);
    auto out = net.Predict(input);
    if (!out.ok()) continue;
    ++predicted;
    if (layers < 2) {
      EXPECT_TRUE(out->empty());
    } else {
      // A successful result has as many values as the last shape entry says. A negative entry
      // there can therefore never pass as a success.
      EXPECT_EQ(static_cast<std::int64_t>(out->size()), net.Shape[layers - 1]);
    }
  }
  // Keeps the test from passing without substance if a change to the generator made nearly all
  // networks invalid.
  EXPECT_GT(predicted, 2000);
}

TEST(ColorkitPropertyTest, RandomMatricesMultiplyOrFail) {
  Random rnd;
  for (int i = 0; i < 5000; ++i) {
    matrix::Matrix a(rnd.size(4));
    matrix::Matrix b(rnd.size(4));
    // Each row gets its own length from 0 to 4, so ragged and empty matrices occur as often as
    // chance gives them. Either outcome is accepted, but a successful product must have one row
    // per row of a.
    for (auto& row : a) row = rnd.values(4);
    for (auto& row : b) row = rnd.values(4);
    if (auto c = matrix::Multiply(a, b); c.ok()) {
      EXPECT_EQ(c->size(), a.size());
    }
    const std::vector<double> v = rnd.values(4);
    if (auto mv = matrix::MultiplyVector(a, v); mv.ok()) {
      EXPECT_EQ(mv->size(), a.size());
    }
    const std::vector<double> w = rnd.values(4);
    // The result follows the length of the first vector.
    if (auto p = matrix::VectorMultiplication(v, w); p.ok()) {
      EXPECT_EQ(p->size(), v.size());
    }
  }
}

TEST(ColorkitPropertyTest, RandomNamesParseOnlyToListedNames) {
  Random rnd;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = rnd.text();
    // Nearly all the texts are refused, and that is fine. What matters is that an accepted one
    // leads to a listed name and not to the client's own bytes.
    if (auto obs = ParseObserver(text); obs.ok()) {
      EXPECT_TRUE(*obs == TwoDegree || *obs == TenDegree) << text;
    }
    if (auto ill = ParseIlluminant(text); ill.ok()) {
      EXPECT_NE(std::find(AllIlluminants.begin(), AllIlluminants.end(), *ill), AllIlluminants.end());
    }
  }
}

TEST(ColorkitPropertyTest, DifferencesOfFiniteColoursAreFiniteAndNonNegative) {
  Random rnd;
  for (int i = 0; i < 20000; ++i) {
    const LabColor x{rnd.real(0, 100), rnd.real(-128, 128), rnd.real(-128, 128)};
    const LabColor y{rnd.real(0, 100), rnd.real(-128, 128), rnd.real(-128, 128)};
    for (const char* name : {"de_2000", "de_94_gfx", "de_94_textiles", "de_cmc_11", "de_cmc_21"}) {
      const double d = x.Compare(name, y);
      // The check d >= 0 is false for NaN as well. The streamed colours identify the failing pair.
      EXPECT_TRUE(std::isfinite(d) && d >= 0) << name << " " << x.String() << " " << y.String();
    }
    // These colours often lie outside the RGB gamut, and the hex form must still be # and six
    // digits.
    const std::string hex = x.ToXYZ("d65").value().ToRGB().ToHex();
    EXPECT_EQ(hex.size(), 7u);
  }
}

TEST(ColorkitPropertyTest, ConcurrentReadersShareTheTables) {
  // Scan and calibration tasks integrate at the same time, the first of them building the tables.
  const SpectralCurve curve{400, 10, std::vector<double>(31, 0.5)};
  // Worked out on this thread before the others start, as the figure each of them has to
  // reproduce.
  const LabColor expected = curve.ToLab("F11", TenDegree).value();
  std::vector<std::thread> threads;
  // Sized before any thread starts, and each thread writes its own element, so no lock is needed.
  // Growing the vector while they run would invalidate their access.
  std::vector<double> results(4);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&curve, &results, t] {
      for (int i = 0; i < 200; ++i) {
        auto labs = curve.GenerateLabs();
        // Element 11 has to be the F11, 10° entry for the comparison to hold, so the test also
        // depends on the order of GenerateLabs. A failure leaves -1, which cannot equal the
        // expected lightness.
        results[t] = labs.ok() ? (*labs)[11].L : -1;
      }
    });
  }
  // Joining must come before the results are read, and before the vector is destroyed: destroying
  // a joinable std::thread ends the program.
  for (std::thread& thread : threads) thread.join();
  for (double l : results) EXPECT_EQ(l, expected.L);
}

}  // namespace
}  // namespace bridge::colorkit
