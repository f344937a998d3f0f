// Readings kept for later: a JSON file per reading (--save), CSV rows (--csv) and CGATS.17 files
// (--cgats), and reading references back (--reference). Formatting and parsing are pure; the file
// functions only read or write whole files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "cli/measurement.h"
#include "cli/render.h"

namespace bridge::cli {

// One reading with what the files add to it.
struct SampleRecord {
  ScanView scan;                       // with scan.time and scan.name
  std::optional<Repeatability> repeatability;  // when averaged
};

// The JSON form of a reading (--save and the --json "reading" line): time, serial, name, model,
// conditions, lab, lch, xyz, hex, swatch_hex, curve, and repeatability when averaged.
nlohmann::ordered_json ReadingJson(const SampleRecord& record);

// One CSV field, quoted when it holds a comma, a quote or a line break (quotes doubled).
std::string CsvField(std::string_view text);
// What a CSV row says of the reading's check against its reference.
struct CsvCheck {
  std::string reference;  // its label: "43.28,-13.21,21.94", "chart.cgats:foliage", a file
  std::string metric;     // "de00", "de94", "cmc", "de76"
  double tolerance = 0;
  double de = 0;
  bool pass = false;
};
// The header and a row: time, serial, sample name, illuminant, observer, L*, a*, b*, hex, the
// number of readings averaged, then reference, metric, tolerance, dE and verdict (empty without a
// reference), then one column per curve value (named by its wavelength). The dashboard's CSV
// download has the same columns.
std::string CsvHeader(const Spectrum& spectrum);
std::string CsvRow(const SampleRecord& record, const std::optional<CsvCheck>& check);
// The columns every CSV file of ours starts with, before the curve's.
std::string_view CsvFixedColumns();

// A CGATS.17 file: keywords (in order) and a table.
struct Cgats {
  std::vector<std::pair<std::string, std::string>> keywords;  // values without their quotes
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;  // strings without their quotes
  std::optional<std::string> keyword(std::string_view name) const;
  std::optional<std::size_t> field(std::string_view name) const;
};
base::Result<Cgats> ParseCgats(std::string_view text);
std::string FormatCgats(const Cgats& cgats);
// A new file's content for these readings (conditions from the first), or the existing file
// with the readings added after its rows, numbered on; an error (naming why) when the existing
// file is not CGATS or its conditions or spectral columns differ from the readings'.
base::Result<Cgats> CgatsWith(const std::optional<Cgats>& existing, const std::vector<ScanView>& scans,
                              std::string_view created);

// A reference: its Lab and, when the source held it, its curve (so it can be judged under the
// reading's own conditions).
struct Reference {
  std::string label;
  colorkit::LabColor lab;
  std::optional<Spectrum> spectrum;
  // The Lab to compare with a reading under `illuminant`/`observer` (colorkit names).
  base::Result<colorkit::LabColor> LabUnder(std::string_view illuminant, std::string_view observer) const;
  // Its colour beside a reading's swatch: from its curve under D65 as the reading's, else from its
  // Lab taken as relative to `illuminant` (the reading's).
  std::optional<Rgb> Swatch(std::string_view illuminant) const;
};
// "L,a,b", a file written by --save, or "FILE.cgats:SAMPLE_NAME" (a name or a SAMPLE_ID).
base::Result<Reference> LoadReference(std::string_view text);

// A chart of standards: a CGATS file whose samples are matched to readings by name.
struct ReferenceChart {
  std::string path;
  std::vector<Reference> samples;  // in the file's order, each labelled "PATH:NAME"
  std::vector<std::string> names;  // their SAMPLE_NAMEs (SAMPLE_IDs where a file has no names)
  const Reference* find(std::string_view name) const;
};
// What --reference names: one reference, or (a CGATS file given without ":SAMPLE") a chart.
struct ReferenceSource {
  std::optional<Reference> one;
  std::optional<ReferenceChart> chart;
};
base::Result<ReferenceSource> LoadReferenceSource(std::string_view text);
// The chart a parsed CGATS file of `path` holds: an error when it names no samples, names one
// twice, or a sample's values are not numbers.
base::Result<ReferenceChart> ChartFromCgats(const std::string& path, const Cgats& cgats);

// Checks made before anything is measured, so a reading is never taken only to be lost: the
// path can be written (its folder exists and lets us create files; an existing file can be
// appended to), a CSV file is empty or has our columns, a CGATS file is empty or holds readings
// under the same illuminant and observer (colorkit names) with our columns.
base::Error CheckWritable(const std::string& path);
base::Error CheckCsvTarget(const std::string& path);
base::Error CheckCgatsTarget(const std::string& path, std::string_view illuminant, std::string_view observer);

// Whole-file helpers; the write goes to a temporary file renamed over the target, so a failed
// write leaves the old file.
std::optional<std::string> ReadWholeFile(const std::string& path);
base::Error WriteWholeFile(const std::string& path, std::string_view content);
base::Error AppendToFile(const std::string& path, std::string_view content);

}  // namespace bridge::cli
