/*
 * Writes readings as JSON, CSV rows and CGATS tables, and turns what the user gives as a reference
 * into a Lab value, a curve or a whole chart. ParseCgats reads text into a Cgats, CgatsWith adds
 * rows to it, and FormatCgats makes text again that the same parser accepts. LoadReferenceSource
 * tries numbers first, then a sample named within a chart, then the content of a file; CGATS
 * samples end up in ReferenceFromRow. Failures are returned as base::Error, alone or inside a
 * base::Result. The Check functions test a target file before anything is added to it.
 */
#include "cli/sample_files.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/text.h"
#include "colorkit/spectral_curve.h"

namespace bridge::cli {

namespace {

using nlohmann::ordered_json;

std::string Upper(std::string text) {
  return base::AsciiUpper(text);
}

// Accepts a text only when all of it, apart from surrounding blanks, is one finite number:
// "12abc", "", "nan" and "1e999" give nothing. Parsers and writers share this test, so they agree
// on what counts as a number.
std::optional<double> Number(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // std::from_chars does not take a leading plus sign, so "+5" would fail without this. It also
  // ignores the locale, so the decimal separator is a point on every system.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "2" or "10" for the observer, as CGATS keywords and CSV cells carry it.
std::string ObserverDegrees(const ScanView& scan) {
  // An observer that colorkit cannot parse comes out as "2", because ColorkitObserver falls back
  // to 2°.
  return ColorkitObserver(scan.observer) == colorkit::TenDegree ? "10" : "2";
}

// Multiplies from the start instead of adding step by step, so rounding errors do not pile up, and
// rounds because a cast alone would cut 429.99 to 429. Start 400, step 10 and i = 3 give 430.
int Wavelength(const Spectrum& spectrum, std::size_t i) {
  return static_cast<int>(std::lround(spectrum.start + spectrum.step * static_cast<double>(i)));
}

// CGATS strings are quoted and cannot hold a quote themselves.
std::string CgatsString(std::string_view text) {
  // A double quote becomes a single one, and line breaks and tabs become spaces. Left as they
  // were, they would end the string or the row early when the file is read again.
  std::string out;
  for (char c : text) out += c == '"' ? '\'' : (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return "\"" + out + "\"";
}

// Splits a CGATS line into tokens; quoted strings are one token, kept with a leading '"' marker
// so the caller can tell them from bare words. False on an unterminated quote.
bool Tokens(std::string_view line, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      // A # starts a comment only where a token could begin. Within a bare word such as A#1, or
      // within quotes, it is kept as text.
      break;
    } else if (c == '"') {
      const auto end = line.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      // The closing quote is dropped and the opening one stays as the marker: "Red 1" in the file
      // becomes the token "Red 1 with a quote in front. Unquoted removes that again.
      out.push_back("\"" + std::string(line.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else {
      const auto end = line.find_first_of(" \t\r", i);
      out.emplace_back(line.substr(i, end == std::string_view::npos ? line.npos : end - i));
      i = end == std::string_view::npos ? line.size() : end;
    }
  }
  return true;
}

std::string Unquoted(const std::string& token) { return token.starts_with('"') ? token.substr(1) : token; }

base::Error Bad(std::string_view why) { return base::Error(std::string(why)); }

}  // namespace

// The ordered type keeps the keys in the order they are set here. ReferenceFromJson reads `lab`
// and `curve` back by these names, so renaming one breaks loading a saved reading as a reference.
ordered_json ReadingJson(const SampleRecord& record) {
  const ScanView& scan = record.scan;
  ordered_json j;
  j["time"] = scan.time;
  j["serial"] = scan.serial;
  j["name"] = scan.name;
  if (!scan.model.empty()) j["model"] = scan.model;
  j["illuminant"] = scan.illuminant;
  j["observer"] = ColorkitObserver(scan.observer);
  j["lab"] = {{"L", scan.L}, {"a", scan.a}, {"b", scan.b}};
  // Keys whose values cannot be computed are left out rather than written as zeros: `lch` and
  // `xyz` here, `swatch_hex` below.
  if (const auto extra = ExtraValuesOf(scan)) {
    j["lch"] = {{"L", extra->L}, {"C", extra->C}, {"h", extra->h}};
    j["xyz"] = {{"X", extra->X}, {"Y", extra->Y}, {"Z", extra->Z}};
  }
  j["hex"] = scan.hex;
  if (const auto swatch = SwatchColor(scan.spectrum)) j["swatch_hex"] = ToHex(*swatch);
  j["curve"] = {{"start", scan.spectrum.start}, {"step", scan.spectrum.step}, {"values", scan.spectrum.values}};
  if (record.repeatability) {
    const auto& r = *record.repeatability;
    j["repeatability"] = {{"readings", r.count},     {"de00_mean", r.mean_de00}, {"de00_max", r.max_de00},
                          {"sd_L", r.sd_L},          {"sd_a", r.sd_a},           {"sd_b", r.sd_b}};
  }
  return j;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: 5" tile becomes "5"" tile".
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// CsvHeader starts with these columns, CsvRow fills them in this order and CheckCsvTarget compares
// a file's header with them. A change here needs the same change in CsvRow, and files with the
// former header are then refused.
std::string_view CsvFixedColumns() {
  return "time,serial,name,illuminant,observer,L*,a*,b*,hex,readings,reference,metric,tolerance,dE,verdict";
}

// The wavelengths follow the fixed columns, so a curve from 400 nm in steps of 10 adds ",400,410"
// and so on.
std::string CsvHeader(const Spectrum& spectrum) {
  std::string line(CsvFixedColumns());
  for (std::size_t i = 0; i < spectrum.values.size(); ++i) line += fmt::format(",{}", Wavelength(spectrum, i));
  return line + "\n";
}

std::string CsvRow(const SampleRecord& record, const std::optional<CsvCheck>& check) {
  const ScanView& scan = record.scan;
  std::string line = fmt::format("{},{},{},{},{},{:.4f},{:.4f},{:.4f},{},{}", CsvField(scan.time), CsvField(scan.serial),
                                 CsvField(scan.name), CsvField(Upper(scan.illuminant)), ObserverDegrees(scan), scan.L,
                                 scan.a, scan.b, CsvField(scan.hex),
                                 record.repeatability ? record.repeatability->count : 1);
  if (check) {
    line += fmt::format(",{},{},{:g},{:.4f},{}", CsvField(check->reference), check->metric, check->tolerance, check->de,
                        check->pass ? "PASS" : "FAIL");
  } else {
    // Five empty cells stand for reference, metric, tolerance, dE and verdict. Without them the
    // curve values would slide under the wrong headings.
    line += ",,,,,";
  }
  for (double v : scan.spectrum.values) line += fmt::format(",{:.6f}", v);
  return line + "\n";
}

// Returns the first match. Keywords are kept as a list rather than a map because KEYWORD itself
// may appear several times and the order is written back.
std::optional<std::string> Cgats::keyword(std::string_view name) const {
  for (const auto& [k, v] : keywords) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<std::size_t> Cgats::field(std::string_view name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  return std::nullopt;
}

base::Result<Cgats> ParseCgats(std::string_view text) {
  Cgats out;
  // A small state machine works line by line: BEGIN_DATA_FORMAT and BEGIN_DATA leave the header,
  // and their END words lead back to it. The had_ flags are set at the END words, so a section
  // that is never closed is noticed after the loop.
  enum class Where { header, format, data } where = Where::header;
  bool first = true, had_format = false, had_data = false;
  std::size_t start = 0;
  int line_number = 0;
  // After the last line `start` becomes size() + 1, which ends the loop. A text ending in a line
  // break yields one more, empty line, which is skipped because it has no tokens.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++line_number;
    std::vector<std::string> tokens;
    if (!Tokens(line, tokens)) return Bad(fmt::format("line {}: a quote is not closed", line_number));
    if (tokens.empty()) continue;
    if (first) {
      // The first word names the file type (CGATS.17, or a tool's own such as CTI1).
      first = false;
      if (tokens.size() != 1 || tokens[0].starts_with('"')) return Bad("not a CGATS file (no file type on line 1)");
      continue;
    }
    const std::string& word = tokens[0];
    if (where == Where::header && word.starts_with('"')) {
      return Bad(fmt::format("line {}: a quoted text where a keyword belongs", line_number));
    }
    switch (where) {
      case Where::header:
        if (word == "BEGIN_DATA_FORMAT") {
          // One table per file: the rows of a second table would not fit the first's fields.
          if (had_format) return Bad(fmt::format("line {}: a second table (one per file is read)", line_number));
          where = Where::format;
        } else if (word == "BEGIN_DATA") {
          if (!had_format) return Bad(fmt::format("line {}: data before its format", line_number));
          if (had_data) return Bad(fmt::format("line {}: a second table (one per file is read)", line_number));
          where = Where::data;
        } else if (tokens.size() == 2) {
          // Keywords that are not known are kept as well, so adding rows to a file does not lose
          // them.
          out.keywords.emplace_back(word, Unquoted(tokens[1]));
        } else if (tokens.size() > 2) {
          return Bad(fmt::format("line {}: a keyword with more than one value", line_number));
        } else {
          out.keywords.emplace_back(word, "");
        }
        break;
      case Where::format:
        for (const auto& t : tokens) {
          // The end word is looked for in every token, since field names may be spread over
          // several lines and END_DATA_FORMAT may follow them on the same one. The inner break
          // leaves only the loop over the tokens.
          if (t == "END_DATA_FORMAT") {
            where = Where::header;
            had_format = true;
            break;
          }
          if (t.starts_with('"')) return Bad(fmt::format("line {}: a quoted field name", line_number));
          out.fields.push_back(t);
        }
        break;
      case Where::data:
        // A sample quoted as "END_DATA" does not end the section, because its token still carries
        // the quote marker.
        if (word == "END_DATA") {
          where = Where::header;
          had_data = true;
          break;
        }
        // This check makes every row exactly as wide as `fields`. Lookups such as row[*name] and
        // FormatCgats rely on that and do not test the index again.
        if (tokens.size() != out.fields.size()) {
          return Bad(fmt::format("line {}: {} values for {} fields", line_number, tokens.size(), out.fields.size()));
        }
        out.rows.emplace_back();
        for (const auto& t : tokens) out.rows.back().push_back(Unquoted(t));
        break;
    }
  }
  if (first) return Bad("empty file");
  if (!had_format || !had_data) return Bad("no complete BEGIN_DATA_FORMAT/BEGIN_DATA sections");
  if (const auto sets = out.keyword("NUMBER_OF_SETS")) {
    // Compares an optional with a number, so a count that is not a number is refused just like a
    // wrong one. Files without the keyword pass.
    if (Number(*sets) != static_cast<double>(out.rows.size())) return Bad("NUMBER_OF_SETS does not match the rows");
  }
  return out;
}

std::string FormatCgats(const Cgats& cgats) {
  // Names are always text; any other value stays bare only when it is a number, so a file read
  // in is written back with the same rows.
  auto quoted = [&](std::size_t column, const std::string& value) {
    const auto& f = cgats.fields[column];
    return f.ends_with("_NAME") || !Number(value).has_value();
  };
  std::string out = "CGATS.17\n";
  for (const auto& [k, v] : cgats.keywords) {
    // Both counts are written afresh below from the actual fields and rows. Copying the old ones
    // would leave a wrong NUMBER_OF_SETS after rows were added, and ParseCgats would refuse the
    // file.
    if (k == "NUMBER_OF_FIELDS" || k == "NUMBER_OF_SETS") continue;
    // KEYWORD values are names and always quoted. OBSERVER is quoted although its value looks like
    // a number, so 10 is written as "10"; other numeric values stay bare.
    const bool bare = k == "KEYWORD" ? false : Number(v).has_value() && k != "OBSERVER";
    out += k + " " + (bare ? v : CgatsString(v)) + "\n";
  }
  out += fmt::format("NUMBER_OF_FIELDS {}\nBEGIN_DATA_FORMAT\n", cgats.fields.size());
  for (std::size_t i = 0; i < cgats.fields.size(); ++i) out += (i ? " " : "") + cgats.fields[i];
  out += fmt::format("\nEND_DATA_FORMAT\nNUMBER_OF_SETS {}\nBEGIN_DATA\n", cgats.rows.size());
  for (const auto& row : cgats.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += (i ? " " : "") + (quoted(i, row[i]) ? CgatsString(row[i]) : row[i]);
    }
    out += "\n";
  }
  return out + "END_DATA\n";
}

namespace {

// The order is part of the format: CgatsWith fills the first five cells of a row in this order,
// and CheckCgatsTarget expects a file to begin with these columns.
const std::vector<std::string>& CgatsLabFields() {
  static const std::vector<std::string> fields{"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"};
  return fields;
}

// Why readings under `illuminant` (as the file writes it: "D50") and `observer` ("2", "10") do
// not belong in `file`; nothing when they do.
std::optional<std::string> ConditionsMismatch(const Cgats& file, const std::string& illuminant,
                                              const std::string& observer) {
  // A keyword the file lacks never equals the reading's value, so a table that does not state its
  // conditions is refused, with "?" in the message.
  if (file.keyword("ILLUMINANT") == illuminant && file.keyword("OBSERVER") == observer) return std::nullopt;
  return fmt::format("it holds readings under {} {}°, this one is under {} {}°", file.keyword("ILLUMINANT").value_or("?"),
                     file.keyword("OBSERVER").value_or("?"), illuminant, observer);
}

}  // namespace

base::Result<Cgats> CgatsWith(const std::optional<Cgats>& existing, const std::vector<ScanView>& scans,
                              std::string_view created) {
  if (scans.empty()) return Bad("no readings to write");
  const ScanView& first = scans.front();
  std::vector<std::string> fields = CgatsLabFields();
  // The first reading's curve sets the columns for the whole call, for example SPECTRAL_400,
  // SPECTRAL_410.
  for (std::size_t i = 0; i < first.spectrum.values.size(); ++i) {
    fields.push_back(fmt::format("SPECTRAL_{}", Wavelength(first.spectrum, i)));
  }
  const std::string illuminant = Upper(first.illuminant);
  const std::string observer = ObserverDegrees(first);
  Cgats out;
  if (existing) {
    out = *existing;
    // Rows are filled by position, so the existing columns must be the same in name, number and
    // order. The conditions are stated once for the whole table, so a reading under others cannot
    // join it.
    if (out.fields != fields) return Bad("its columns differ from this reading's (another curve or another tool's file)");
    if (const auto why = ConditionsMismatch(out, illuminant, observer)) return Bad(*why);
  } else {
    out.fields = fields;
    out.keywords = {{"ORIGINATOR", "tethrin-cli"},
                    {"DESCRIPTOR", "Readings of " + (first.model.empty() ? "" : first.model + " ") + first.serial},
                    {"CREATED", std::string(created)},
                    {"MEASUREMENT_SOURCE", fmt::format("Illumination={} ObserverAngle={}", illuminant, observer)},
                    {"KEYWORD", "ILLUMINANT"},
                    {"ILLUMINANT", illuminant},
                    {"KEYWORD", "OBSERVER"},
                    {"OBSERVER", observer},
                    {"KEYWORD", "SPECTRAL_SCALE"},
                    {"SPECTRAL_SCALE", "reflectance factor, 1.0 for a perfect white"}};
  }
  // Numbering goes on after the highest number in the file, not after the row count: ids 1, 2 and
  // 7 lead to 8. Ids that are not numbers are passed over.
  int next_id = 1;
  if (const auto column = out.field("SAMPLE_ID")) {
    for (const auto& row : out.rows) {
      if (const auto id = Number(row[*column])) next_id = std::max(next_id, static_cast<int>(*id) + 1);
    }
  }
  for (const auto& scan : scans) {
    std::vector<std::string> row{std::to_string(next_id++), scan.name, fmt::format("{:.4f}", scan.L),
                                 fmt::format("{:.4f}", scan.a), fmt::format("{:.4f}", scan.b)};
    for (double v : scan.spectrum.values) row.push_back(fmt::format("{:.6f}", v));
    // Brings the row to the width of the field list, since ParseCgats refuses a table with rows of
    // another width.
    row.resize(fields.size(), "0");
    out.rows.push_back(std::move(row));
  }
  return out;
}

// With a curve, the Lab is computed for the conditions asked for. Without one, the stored Lab is
// returned as it is, whatever conditions are asked for, because a Lab value alone cannot be
// integrated again.
base::Result<colorkit::LabColor> Reference::LabUnder(std::string_view illuminant, std::string_view observer) const {
  if (!spectrum) return lab;
  const colorkit::SpectralCurve curve{static_cast<int>(std::lround(spectrum->start)),
                                      static_cast<int>(std::lround(spectrum->step)), spectrum->values};
  return curve.ToLab(illuminant, observer);
}

// The illuminant matters only for a reference without a curve; with one, the swatch is computed
// under D65.
std::optional<Rgb> Reference::Swatch(std::string_view illuminant) const {
  if (spectrum) return SwatchColor(*spectrum);
  return LabSwatchColor(lab, illuminant);
}

// Returns a pointer into `samples`, valid as long as that list is not changed; `names` and
// `samples` run in parallel. An exact match anywhere in the chart wins over one that differs in
// letter case.
const Reference* ReferenceChart::find(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &samples[i];
  }
  // A name typed in another letter case still finds its standard.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (Upper(names[i]) == Upper(std::string(name))) return &samples[i];
  }
  return nullptr;
}

namespace {

// The reference a chart's row holds: its Lab and, from a contiguous run of spectral columns, its
// curve.
base::Result<Reference> ReferenceFromRow(const std::string& path, const Cgats& cgats, const std::vector<std::string>& row,
                                         const std::string& sample) {
  const auto L = cgats.field("LAB_L"), a = cgats.field("LAB_A"), b = cgats.field("LAB_B");
  Reference ref;
  ref.label = path + ":" + sample;
  Spectrum spectrum;
  for (std::size_t i = 0; i < cgats.fields.size(); ++i) {
    const auto& f = cgats.fields[i];
    // SPECTRAL_NORM shares the prefix but names no wavelength, so it must not reach the number
    // check below. The 9 is the length of "SPECTRAL_".
    if (!f.starts_with("SPECTRAL_") || f == "SPECTRAL_NORM") continue;
    const auto nm = Number(std::string_view(f).substr(9));
    const auto v = Number(row[i]);
    if (!nm || !v) return Bad(path + ": a spectral value of " + sample + " is not a number");
    // The first two columns define the grid: SPECTRAL_400 sets the start to 400, and SPECTRAL_410
    // then sets the step to 10. The tests look at the size before the value is added, so the push
    // has to come last.
    if (spectrum.values.empty()) spectrum.start = *nm;
    if (spectrum.values.size() == 1) spectrum.step = *nm - spectrum.start;
    spectrum.values.push_back(*v);
  }
  // A single value has no step to derive and is not kept as a curve.
  if (spectrum.values.size() >= 2) ref.spectrum = spectrum;
  // The Lab columns are used only when all three are there. A row without them is still a
  // reference if it has a curve, from which LabUnder computes the Lab.
  if (L && a && b) {
    const auto l = Number(row[*L]), av = Number(row[*a]), bv = Number(row[*b]);
    if (!l || !av || !bv) return Bad(path + ": the Lab value of " + sample + " is not a number");
    ref.lab = colorkit::LabColor{*l, *av, *bv};
  } else if (!ref.spectrum) {
    return Bad(path + " has neither LAB_L/LAB_A/LAB_B nor spectral columns");
  }
  return ref;
}

base::Result<Cgats> ReadCgatsFile(const std::string& path) {
  const auto text = ReadWholeFile(path);
  if (!text) return Bad("cannot read " + path);
  auto cgats = ParseCgats(*text);
  if (!cgats.ok()) return Bad(path + ": " + cgats.error().text());
  return cgats;
}

// The first row whose name or id equals the text exactly is taken. A sample named "3" and one with
// the id 3 are therefore told apart by their order in the file alone.
base::Result<Reference> ReferenceFromCgats(const std::string& path, const std::string& sample) {
  auto cgats = ReadCgatsFile(path);
  if (!cgats.ok()) return cgats.error();
  const auto name = cgats->field("SAMPLE_NAME");
  const auto id = cgats->field("SAMPLE_ID");
  for (const auto& row : cgats->rows) {
    if ((name && row[*name] == sample) || (id && row[*id] == sample)) return ReferenceFromRow(path, *cgats, row, sample);
  }
  return Bad(path + " has no sample named " + sample);
}

}  // namespace

base::Result<ReferenceChart> ChartFromCgats(const std::string& path, const Cgats& cgats) {
  const auto name = cgats.field("SAMPLE_NAME");
  const auto id = cgats.field("SAMPLE_ID");
  if (!name && !id) return Bad(path + " names no samples (no SAMPLE_NAME or SAMPLE_ID column)");
  ReferenceChart chart;
  chart.path = path;
  for (const auto& row : cgats.rows) {
    // Names are preferred when the table has both columns; the ids serve only when there is no
    // SAMPLE_NAME.
    const std::string sample = row[name ? *name : *id];
    auto ref = ReferenceFromRow(path, cgats, row, sample);
    if (!ref.ok()) return ref.error();
    // find also matches across letter case, so "Red" and "RED" count as the same name here. One
    // bad row or repeated name refuses the whole chart.
    if (chart.find(sample) != nullptr) return Bad(path + " names the sample " + sample + " twice");
    chart.names.push_back(sample);
    chart.samples.push_back(std::move(ref).value());
  }
  if (chart.samples.empty()) return Bad(path + " holds no samples");
  return chart;
}

namespace {

base::Result<Reference> ReferenceFromJson(const std::string& path) {
  const auto text = ReadWholeFile(path);
  if (!text) return Bad("cannot read " + path);
  // The false turns parse exceptions off: broken JSON gives a discarded value, which is not an
  // object and fails the next test.
  const auto j = nlohmann::json::parse(*text, nullptr, false);
  // contains has to come first, because on a const value operator[] must not be used with a key
  // that is missing. The at and get calls below throw instead, and the handler turns that into the
  // same message.
  if (!j.is_object() || !j.contains("lab") || !j["lab"].is_object()) return Bad(path + " is not a reading saved with --save");
  Reference ref;
  ref.label = path;
  try {
    ref.lab = colorkit::LabColor{j["lab"].at("L").get<double>(), j["lab"].at("a").get<double>(),
                                 j["lab"].at("b").get<double>()};
    if (j.contains("curve") && j["curve"].is_object()) {
      Spectrum s;
      s.start = j["curve"].at("start").get<double>();
      s.step = j["curve"].at("step").get<double>();
      s.values = j["curve"].at("values").get<std::vector<double>>();
      if (!s.values.empty()) ref.spectrum = std::move(s);
    }
  } catch (const nlohmann::json::exception&) {
    return Bad(path + " is not a reading saved with --save");
  }
  return ref;
}

// Text made only of what numbers and their separators are made of: meant as L,a,b.
bool LooksNumeric(std::string_view text) {
  // At least one digit is required, so "e" or "-" can still name a file. "50,0,0" and "1e2" pass
  // as numbers; "ref1.json" fails at its first letter.
  bool digit = false;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) digit = true;
    else if (std::string_view(" ,.+-eE").find(c) == std::string_view::npos) return false;
  }
  return digit;
}

base::Result<Reference> ReferenceFromNumbers(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty parts are kept on purpose: "50,0," gives three parts, the last one empty, and is then
  // refused as not being three numbers. Dropping it would report a wrong count instead.
  while (true) {
    const auto comma = text.find(',', start);
    parts.emplace_back(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const std::string shape = " (a Lab reference is L*,a*,b*, such as 43.28,-13.21,21.94)";
  if (parts.size() != 3) {
    return Bad(fmt::format("\"{}\" has {} {} where L*, a* and b* make three{}", text, parts.size(),
                           parts.size() == 1 ? "number" : "numbers", shape));
  }
  const auto L = Number(parts[0]), a = Number(parts[1]), b = Number(parts[2]);
  if (!L || !a || !b) return Bad(fmt::format("\"{}\" is not three numbers{}", text, shape));
  // The ranges catch slips such as a missing decimal point, where 43.28 becomes 4328.
  if (*L < 0 || *L > 100) return Bad(fmt::format("L* is from 0 to 100, not {}", parts[0]));
  if (std::fabs(*a) > 200 || std::fabs(*b) > 200) return Bad(fmt::format("a* and b* are from -200 to 200 (\"{}\")", text));
  return Reference{std::string(text), colorkit::LabColor{*L, *a, *b}, std::nullopt};
}

}  // namespace

base::Result<ReferenceSource> LoadReferenceSource(std::string_view text) {
  // "L,a,b" first: numbers never name a file here.
  if (LooksNumeric(text)) {
    auto one = ReferenceFromNumbers(text);
    if (!one.ok()) return one.error();
    return ReferenceSource{std::move(one).value(), std::nullopt};
  }
  const std::string all(text);
  const auto marker = all.find(".cgats:");
  if (marker != std::string::npos) {
    // The marker is 7 characters long: the path keeps the first 6, and the sample starts after the
    // colon. For "std.cgats:Red" the marker is at 3, which gives "std.cgats" and "Red".
    auto one = ReferenceFromCgats(all.substr(0, marker + 6), all.substr(marker + 7));
    if (!one.ok()) return one.error();
    return ReferenceSource{std::move(one).value(), std::nullopt};
  }
  // Passing `ec` keeps a path that cannot be examined from throwing; it is reported like a missing
  // file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(all, ec)) {
    return Bad("no such file: " + all + " (a reference is L,a,b, a file saved with --save, FILE.cgats:SAMPLE_NAME, "
               "or a whole CGATS chart)");
  }
  const auto content = ReadWholeFile(all);
  if (!content) return Bad("cannot read " + all);
  // A saved reading is JSON; anything else must be a CGATS chart.
  if (nlohmann::json::accept(*content)) {
    auto one = ReferenceFromJson(all);
    if (!one.ok()) return one.error();
    return ReferenceSource{std::move(one).value(), std::nullopt};
  }
  auto cgats = ParseCgats(*content);
  if (!cgats.ok()) return Bad(all + " is neither a reading saved with --save nor a CGATS chart (" + cgats.error().text() + ")");
  auto chart = ChartFromCgats(all, *cgats);
  if (!chart.ok()) return chart.error();
  return ReferenceSource{std::nullopt, std::move(chart).value()};
}

base::Result<Reference> LoadReference(std::string_view text) {
  auto source = LoadReferenceSource(text);
  if (!source.ok()) return source.error();
  // A source holds either one reference or a chart, so past this line `chart` is set and can be
  // read for the message.
  if (source->one) return std::move(*source->one);
  return Bad(fmt::format("{} is a chart of {} samples: name one ({}:NAME)", source->chart->path,
                         source->chart->samples.size(), source->chart->path));
}

// Binary mode leaves line breaks as they are, so the parsers see "\r\n" on all systems and treat
// the "\r" as a blank or a line end.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes a neighbouring temporary file and renames it over the target, so a failed write leaves
// the old content in place. The temporary file is in the same folder because a rename does not
// work across file systems.
base::Error WriteWholeFile(const std::string& path, std::string_view content) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing before the test matters: buffered data may reach the disk only now, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) return Bad("cannot write " + temporary);
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) return Bad("cannot replace " + path + ": " + ec.message());
  return {};
}

// Returns an empty error when the file can be written, tested by opening it and not by reading
// permissions. An existing file keeps its content, and a new one does not remain.
base::Error CheckWritable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(path);
  if (path.empty()) return Bad("an empty file name");
  if (fs::is_directory(target, ec)) return Bad(path + " is a folder");
  if (fs::exists(target, ec)) {
    // Append mode opens the file for writing without cutting it off, so the probe does not change
    // it.
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) return Bad("cannot write " + path + " (is it read-only?)");
    return {};
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return Bad("the folder " + folder.string() + " of " + path + " does not exist");
  // Creating the file shows that the folder lets us; it is removed again, so a refused or failed
  // scan leaves nothing behind.
  {
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) return Bad("cannot create files in " + folder.string() + " (no permission?)");
  }
  fs::remove(target, ec);
  return {};
}

base::Error CheckCsvTarget(const std::string& path) {
  if (auto e = CheckWritable(path)) return e;
  const auto text = ReadWholeFile(path).value_or("");
  if (text.empty()) return {};
  // Takes the first line without its line end. When there is no line break, find_first_of gives
  // the largest value, and min brings it back to the text's length.
  const std::string_view header(text.data(), std::min(text.find_first_of("\r\n"), text.size()));
  const std::string_view fixed = CsvFixedColumns();
  // The character after the fixed columns must be a comma, or a last column such as "verdicts"
  // would pass as "verdict". The wavelengths behind them are not compared here.
  if (!header.starts_with(fixed) || (header.size() > fixed.size() && header[fixed.size()] != ',')) {
    return Bad(path + " has other columns than these readings' (an older tethrin-cli's, or another program's); "
               "give a new file");
  }
  return {};
}

base::Error CheckCgatsTarget(const std::string& path, std::string_view illuminant, std::string_view observer) {
  if (auto e = CheckWritable(path)) return e;
  const auto text = ReadWholeFile(path).value_or("");
  if (text.empty()) return {};
  auto cgats = ParseCgats(text);
  if (!cgats.ok()) return Bad("cannot add to " + path + ": " + cgats.error().text());
  const auto& lab = CgatsLabFields();
  // Only the five leading columns are compared, since no reading is at hand yet. CgatsWith
  // compares the spectral columns once there is one.
  if (cgats->fields.size() < lab.size() || !std::equal(lab.begin(), lab.end(), cgats->fields.begin())) {
    return Bad("cannot add to " + path + ": its columns are not tethrin-cli's (another tool's file)");
  }
  const std::string degrees = observer == colorkit::TenDegree ? "10" : "2";
  if (const auto why = ConditionsMismatch(*cgats, Upper(std::string(illuminant)), degrees)) {
    return Bad("cannot add to " + path + ": " + *why + "; give another file or those conditions");
  }
  return {};
}

// Adds to the end and creates the file when it is missing. The error is tested after close for the
// same reason as in WriteWholeFile, but here part of the content may already be in the file.
base::Error AppendToFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << content;
  out.close();
  if (!out) return Bad("cannot write " + path);
  return {};
}

}  // namespace bridge::cli
