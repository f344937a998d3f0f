// scan and measure: readings, averaged, checked against a reference and kept in files.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/civil_time.h"
#include "cli/commands.h"
#include "cli/describe.h"
#include "cli/measurement.h"
#include "cli/sample_files.h"
#include "cli/terminal.h"

namespace bridge::cli {
namespace {

using nlohmann::json;

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm parts = base::UtcCivilTime(now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// What the command line asked for, checked before anything is scanned.
struct Plan {
  Metric metric = Metric::de00;
  std::optional<Reference> reference;
};

std::optional<Plan> MakePlan(Session& session, const ScanOptions& options) {
  Plan plan;
  const auto metric = ParseMetric(options.metric);
  if (!metric) {
    session.console().err << "--metric must be de00, de94, cmc or de76, not " << options.metric << ".\n";
    return std::nullopt;
  }
  plan.metric = *metric;
  if (!options.reference.empty()) {
    auto reference = LoadReference(options.reference);
    if (!reference.ok()) {
      session.console().err << "--reference: " << reference.error().text() << ".\n";
      return std::nullopt;
    }
    plan.reference = std::move(reference).value();
  }
  return plan;
}

struct Taken {
  int status = kExitOk;
  std::optional<SampleRecord> record;
};

// options.average scans as one burst (the instrument held still), averaged when more than one.
// All SCAN lines go out in one write and only then are the replies collected: the service queues
// them back to back, with no LED switch-off between them, so they read one sample (the demo
// lumeno of -simulate walks on only when its LED went off between scans). Every reply is
// collected before an error is reported, so none is left behind to be taken for a later reading.
Taken TakeReading(Session& session, const std::string& serial_text, const ScanOptions& options, const std::string& name) {
  const json lab{{"illuminant", options.illuminant}, {"observer", options.observer + "°"}};
  const std::string serial = UpperSerial(serial_text);
  const std::string what = "the scan of " + serial;
  const std::string time = UtcNow();
  const int count = std::max(options.average, 1);
  std::vector<std::string> ids = SendScans(session, serial_text, lab, count);
  std::vector<ScanView> scans;
  std::optional<Taken> failure;
  for (int i = 0; i < count; ++i) {
    // The replies come in the order the scans finish; each is one of ours once.
    const auto result = session.wait(
        [&](const Message& m) {
          const auto it = std::find(ids.begin(), ids.end(), m.id());
          if (it == ids.end()) return false;
          ids.erase(it);
          return true;
        },
        what);
    if (!result.message) return {session.reportWaitFailure(result, what), std::nullopt};
    const Message& m = *result.message;
    if (failure) continue;
    if (m.failed()) {
      failure = Taken{session.reportError("Scan of " + serial + " failed", m), std::nullopt};
      continue;
    }
    session.emit(m);
    auto scan = ScanFromPayload(m.payload());
    if (!scan) {
      session.console().err << "The service's reading has no curve or Lab value.\n";
      failure = Taken{kExitErrorReply, std::nullopt};
      continue;
    }
    if (!scans.empty() && scan->spectrum.values.size() != scans.front().spectrum.values.size()) {
      session.console().err << "The readings of one burst have curves of different lengths.\n";
      failure = Taken{kExitErrorReply, std::nullopt};
      continue;
    }
    scans.push_back(std::move(*scan));
  }
  if (failure) return *failure;
  SampleRecord record;
  if (scans.size() == 1) {
    record.scan = scans.front();
  } else {
    auto averaged = Average(scans);
    record.scan = std::move(averaged.mean);
    record.repeatability = averaged.repeatability;
  }
  record.scan.time = time;
  record.scan.name = name;
  record.scan.swatch = SwatchColor(record.scan.spectrum);
  return {kExitOk, std::move(record)};
}

std::string Signed(double v) { return fmt::format("{:+.2f}", v); }

std::string RepeatabilityText(const Repeatability& r) {
  return fmt::format("mean of {} readings: ΔE00 to the mean {:.2f} (max {:.2f}); s.d. L* {:.2f}  a* {:.2f}  b* {:.2f}",
                     r.count, r.mean_de00, r.max_de00, r.sd_L, r.sd_a, r.sd_b);
}

std::string VerdictText(const Reference& reference, const Verdict& v) {
  return fmt::format("reference {}: {} {:.2f} (tolerance {:.2f})  ΔL* {}  ΔC* {}  ΔH* {}  {}", reference.label,
                     MetricName(v.metric), v.de, v.tolerance, Signed(v.dL), Signed(v.dC), Signed(v.dH),
                     v.pass ? "PASS" : "FAIL");
}

void PrintReading(Session& session, const SampleRecord& record, const ScanOptions& options,
                  const std::optional<std::pair<Reference, Verdict>>& check) {
  const ScanView& scan = record.scan;
  auto& out = session.human();
  const auto swatch = scan.swatch ? Swatch(*scan.swatch, session.settings().color, 12, 4) : std::vector<std::string>{};
  std::string title = (scan.name.empty() ? "" : "\"" + scan.name + "\"  ") + (scan.model.empty() ? "" : scan.model + " ") +
                      scan.serial;
  if (scan.scan_count) title += fmt::format(", scan {}", *scan.scan_count);
  std::vector<std::string> text{title, LabText(scan),
                                scan.hex + (scan.swatch ? "  (swatch " + ToHex(*scan.swatch) + ": the curve under D65)" : ""),
                                scan.time};
  const auto extra = ExtraValuesOf(scan);
  if (options.lch && extra) text.push_back(fmt::format("L* {:.2f}  C* {:.2f}  h {:.1f}°", extra->L, extra->C, extra->h));
  if (options.xyz && extra) text.push_back(fmt::format("X {:.3f}  Y {:.3f}  Z {:.3f}", extra->X, extra->Y, extra->Z));
  for (std::size_t i = 0; i < std::max(text.size(), swatch.size()); ++i) {
    if (!swatch.empty()) out << (i < swatch.size() ? swatch[i] : std::string(12, ' ')) << "  ";
    out << (i < text.size() ? text[i] : "") << '\n';
  }
  if (record.repeatability) out << RepeatabilityText(*record.repeatability) << '\n';
  if (check) out << VerdictText(check->first, check->second) << '\n';
  out << "reflectance\n";
  for (const auto& line : PlotSpectrum(scan.spectrum, session.settings().plot_width, 8)) out << line << '\n';
}

// Writes the files asked for; false (after saying why) when one could not be written.
bool KeepReading(Session& session, const SampleRecord& record, const ScanOptions& options) {
  auto& err = session.console().err;
  bool ok = true;
  if (!options.save_path.empty()) {
    if (auto e = WriteWholeFile(options.save_path, ReadingJson(record).dump(2) + "\n")) {
      err << "Could not save the reading: " << e.text() << ".\n";
      ok = false;
    } else {
      session.human() << "Saved " << options.save_path << ".\n";
    }
  }
  if (!options.csv_path.empty()) {
    const bool fresh = !ReadWholeFile(options.csv_path).value_or("").size();
    const std::string text = (fresh ? CsvHeader(record.scan.spectrum) : "") + CsvRow(record.scan);
    if (auto e = AppendToFile(options.csv_path, text)) {
      err << "Could not add to the CSV file: " << e.text() << ".\n";
      ok = false;
    } else {
      session.human() << "Added a row to " << options.csv_path << ".\n";
    }
  }
  if (!options.svg_path.empty()) {
    if (auto e = WriteWholeFile(options.svg_path, RenderSvg(record.scan))) {
      err << "Could not write " << options.svg_path << ".\n";
      ok = false;
    } else {
      session.human() << "Wrote " << options.svg_path << ".\n";
    }
  }
  return ok;
}

bool AddToCgats(Session& session, const std::string& path, const std::vector<ScanView>& scans) {
  std::optional<Cgats> existing;
  if (const auto text = ReadWholeFile(path); text && !text->empty()) {
    auto parsed = ParseCgats(*text);
    if (!parsed.ok()) {
      session.console().err << "Could not add to " << path << ": " << parsed.error().text() << ".\n";
      return false;
    }
    existing = std::move(parsed).value();
  }
  auto cgats = CgatsWith(existing, scans, UtcNow());
  if (!cgats.ok()) {
    session.console().err << "Could not add to " << path << ": " << cgats.error().text() << ".\n";
    return false;
  }
  if (auto e = WriteWholeFile(path, FormatCgats(*cgats))) {
    session.console().err << "Could not write " << path << ": " << e.text() << ".\n";
    return false;
  }
  session.human() << (existing ? "Added " : "Wrote ") << scans.size() << (scans.size() == 1 ? " sample to " : " samples to ")
                  << path << ".\n";
  return true;
}

std::optional<std::pair<Reference, Verdict>> Check(const Plan& plan, const ScanOptions& options, const ScanView& scan,
                                                   std::string& problem) {
  if (!plan.reference) return std::nullopt;
  const auto sample = LabOf(scan);
  auto reference = plan.reference->LabUnder(sample.Illuminant, sample.Observer);
  if (!reference.ok()) {
    problem = "the reference's curve gives no Lab value: " + reference.error().text();
    return std::nullopt;
  }
  return std::pair{*plan.reference, Judge(*reference, sample, plan.metric, options.tolerance)};
}

void EmitReading(Session& session, const SampleRecord& record,
                 const std::optional<std::pair<Reference, Verdict>>& check) {
  if (!session.settings().json) return;
  auto payload = ReadingJson(record);
  if (check) {
    const auto& [reference, v] = *check;
    payload["check"] = {{"reference", reference.label},
                        {"reference_lab", {{"L", reference.lab.L}, {"a", reference.lab.A}, {"b", reference.lab.B}}},
                        {"metric", v.metric == Metric::de00   ? "de00"
                                   : v.metric == Metric::de94 ? "de94"
                                   : v.metric == Metric::cmc  ? "cmc"
                                                              : "de76"},
                        {"difference", v.de},
                        {"tolerance", v.tolerance},
                        {"dL", v.dL},
                        {"dC", v.dC},
                        {"dH", v.dH},
                        {"result", v.pass ? "PASS" : "FAIL"}};
  }
  nlohmann::ordered_json line{{"event", "Reading"}, {"payload", std::move(payload)}};
  session.console().out << line.dump() << '\n' << std::flush;
}

}  // namespace

int RunScan(Session& session, const std::string& serial, const ScanOptions& options) {
  const auto plan = MakePlan(session, options);
  if (!plan) return kExitUsage;
  auto taken = TakeReading(session, serial, options, options.name);
  if (!taken.record) return taken.status;
  const SampleRecord& record = *taken.record;
  std::string problem;
  const auto check = Check(*plan, options, record.scan, problem);
  if (!problem.empty()) {
    session.console().err << "Could not compare with the reference: " << problem << ".\n";
    return kExitUsage;
  }
  EmitReading(session, record, check);
  if (!session.settings().json) PrintReading(session, record, options, check);
  bool kept = KeepReading(session, record, options);
  if (!options.cgats_path.empty()) kept = AddToCgats(session, options.cgats_path, {record.scan}) && kept;
  if (!kept) return kExitErrorReply;
  if (check && !check->second.pass) return kExitOutOfTolerance;
  return kExitOk;
}

int RunMeasure(Session& session, const std::string& serial, const ScanOptions& options,
               const std::vector<std::string>& names) {
  const auto plan = MakePlan(session, options);
  if (!plan) return kExitUsage;
  auto& out = session.human();
  std::vector<SampleRecord> readings;
  out << "Measuring " << names.size() << " samples with " << UpperSerial(serial)
      << ". Enter reads the sample, r takes the last one again, q ends.\n";
  std::vector<bool> failed_checks;
  std::size_t next = 0;
  while (true) {
    if (next < names.size()) {
      out << fmt::format("[{}/{}] Place the lumeno on \"{}\" and press Enter… ", next + 1, names.size(), names[next]);
    } else {
      out << "All read. Enter ends, r takes the last one again… ";
    }
    out << std::flush;
    std::string line;
    {
      ExitOnInterrupt at_the_keyboard;
      if (!std::getline(session.console().in, line)) {
        out << '\n';
        break;
      }
    }
    line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               line.end());
    if (line == "q" || line == "Q" || (line.empty() && next >= names.size())) break;
    std::size_t index = next;
    if (line == "r" || line == "R") {
      if (readings.empty()) {
        out << "Nothing to take again yet.\n";
        continue;
      }
      index = readings.size() - 1;
      out << fmt::format("Taking \"{}\" again.\n", names[index]);
    } else if (!line.empty()) {
      out << "Enter reads, r takes the last one again, q ends.\n";
      continue;
    }
    auto taken = TakeReading(session, serial, options, names[index]);
    if (!taken.record) return taken.status;
    std::string problem;
    const auto check = Check(*plan, options, taken.record->scan, problem);
    EmitReading(session, *taken.record, check);
    const auto& scan = taken.record->scan;
    out << fmt::format("  {}  {}", scan.hex, LabText(scan));
    if (taken.record->repeatability) out << fmt::format("  (ΔE00 spread {:.2f})", taken.record->repeatability->mean_de00);
    if (check) {
      out << fmt::format("  {} {:.2f} {}", MetricName(check->second.metric), check->second.de,
                         check->second.pass ? "PASS" : "FAIL");
    }
    out << '\n';
    if (index < readings.size()) {
      failed_checks[index] = check && !check->second.pass;
      readings[index] = std::move(*taken.record);
    } else {
      failed_checks.push_back(check && !check->second.pass);
      readings.push_back(std::move(*taken.record));
      next = readings.size();
    }
  }
  if (readings.empty()) {
    session.console().err << "No samples were read; nothing was written.\n";
    return kExitOk;
  }
  if (!session.settings().json) {
    const bool colour = session.settings().color != ColorMode::none;
    out << fmt::format("\n{}{:<4}{:<20} {:>7} {:>7} {:>7}  {}\n", colour ? std::string(8, ' ') : "", "#", "sample", "L*",
                       "a*", "b*", "hex");
    for (std::size_t i = 0; i < readings.size(); ++i) {
      const auto& s = readings[i].scan;
      const auto swatch = s.swatch ? Swatch(*s.swatch, session.settings().color, 6, 1) : std::vector<std::string>{};
      out << (swatch.empty() ? std::string(colour ? 8 : 0, ' ') : swatch.front() + "  ")
          << fmt::format("{:<4}{:<20} {:>7.2f} {:>7.2f} {:>7.2f}  {}\n", i + 1, s.name, s.L, s.a, s.b, s.hex);
    }
  }
  bool kept = true;
  std::vector<ScanView> scans;
  for (const auto& r : readings) scans.push_back(r.scan);
  if (!options.cgats_path.empty()) kept = AddToCgats(session, options.cgats_path, scans);
  if (!options.csv_path.empty()) {
    for (const auto& r : readings) {
      ScanOptions only_csv;
      only_csv.csv_path = options.csv_path;
      kept = KeepReading(session, r, only_csv) && kept;
    }
  }
  if (!kept) return kExitErrorReply;
  const bool any_failed = std::find(failed_checks.begin(), failed_checks.end(), true) != failed_checks.end();
  return any_failed ? kExitOutOfTolerance : kExitOk;
}

}  // namespace bridge::cli
