// The JSON forms of a scan reading and its Lab value.
#include "handlers/spectrum_reading.h"

#include <cmath>

#include "base/json_writer.h"

namespace bridge::handlers {

// Writes a scan reading as one JSON object with a fixed key order; the reading's writer calls the
// Lab writer for the nested "lab" object. Only the three Lab coordinates are rounded while
// writing. Curve and sense values go out exactly as the reading holds them, so any rounding of
// those must happen before it is filled.
double roundDecimals(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

namespace {

// A Lab value's illuminant or observer name: the colour record keeps an absent one as empty text.
std::optional<std::string> nameOf(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

LabJSON LabJSON::From(const colorkit::LabColor& lab) {
  return LabJSON{lab.L, lab.A, lab.B, nameOf(lab.Illuminant), nameOf(lab.Observer)};
}

void writeJson(json::Writer& w, const LabJSON& lab) {
  w.beginObject();
  w.key("L");
  // For example 53.123456 is scaled to 5312345.6, rounded to 5312346 and written as 53.12346.
  w.number(roundDecimals(lab.L, 5));
  w.key("a");
  w.number(roundDecimals(lab.A, 5));
  w.key("b");
  w.number(roundDecimals(lab.B, 5));
  w.key("illuminant");
  if (lab.Illuminant) {
    w.string(*lab.Illuminant);
  } else {
    w.null();
  }
  w.key("observer");
  // The presence test comes first, so an absent observer is not dereferenced. It is written as
  // "TWO_DEGREE", unlike an absent illuminant, which becomes null.
  const bool ten = lab.Observer && *lab.Observer == colorkit::TenDegree;
  w.string(ten ? "TEN_DEGREE" : "TWO_DEGREE");
  w.endObject();
}

void writeJson(json::Writer& w, const SpectrumReading& reading) {
  w.beginObject();
  w.key("start");
  w.integer(reading.Curve.WavelengthStart);
  w.key("step");
  w.integer(reading.Curve.WavelengthStep);
  w.key("curve");
  w.beginArray();
  for (double v : reading.Curve.Spectrum) w.number(v);
  w.endArray();
  w.key("batch");
  w.string(reading.Batch);
  w.key("model");
  w.string(reading.Model);
  w.key("serial");
  w.string(reading.Serial);
  // A client cannot tell a count of 0 from an unknown one: both show as a missing key.
  if (reading.ScanCount != 0) {
    w.key("scan_count");
    w.integer(reading.ScanCount);
  }
  w.key("lab");
  writeJson(w, reading.LabColor);
  w.key("hex");
  w.string(reading.HexCode);
  if (!reading.SenseValues.empty()) {
    w.key("sense_values");
    w.beginArray();
    for (double v : reading.SenseValues) w.number(v);
    w.endArray();
  }
  w.endObject();
}

}  // namespace bridge::handlers
