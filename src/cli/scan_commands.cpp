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
#include "cli/error_text.h"
#include "cli/measurement.h"
#include "cli/sample_files.h"
#include "cli/terminal.h"

namespace bridge::cli {
namespace {

using nlohmann::json;

// Gives the time in UTC with whole seconds, as in 2024-05-01T09:30:00Z. That is 20 characters and
// a terminator, so the 32-byte buffer has room. It stamps readings and is also the creation time
// handed to CgatsWith.
std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm parts = base::UtcCivilTime(now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

using Plan = ReadingPlan;

// Keeps error messages short: at most eight names are listed, and the ellipsis appears only when
// there are more. A chart of exactly eight is listed whole; one of 24 shows eight and then the
// ellipsis.
std::string ChartNames(const ReferenceChart& chart) {
  std::string names;
  for (std::size_t i = 0; i < chart.names.size() && i < 8; ++i) names += (i ? ", " : "") + chart.names[i];
  if (chart.names.size() > 8) names += ", …";
  return names;
}

// The conditions of the readings to come, as colorkit names them.
std::pair<std::string, std::string> Conditions(const ScanOptions& options) {
  // The option holds the observer without its degree sign, so "10" becomes "10°" before it is
  // translated. TakeReading adds the sign in the same way for the service, which keeps the check
  // and the scan on the same conditions.
  return {ColorkitIlluminant(options.illuminant), ColorkitObserver(options.observer + "°")};
}

// Every file the readings go to, checked before the first scan: a scan is a placement of the
// instrument (and moves the demo lumeno on), so it must not be taken only to be lost.
bool OutputsWritable(std::ostream& err, const ScanOptions& options) {
  const auto [illuminant, observer] = Conditions(options);
  bool ok = true;
  // An Error that tests false means success. Refusals are gathered instead of returning at the
  // first one, so a single run names each output that cannot be used.
  auto refuse = [&](const char* option, const base::Error& e) {
    if (!e) return;
    err << option << ": " << e.text() << ".\n";
    ok = false;
  };
  if (!options.save_path.empty()) refuse("--save", CheckWritable(options.save_path));
  if (!options.svg_path.empty()) refuse("--svg", CheckWritable(options.svg_path));
  if (!options.csv_path.empty()) refuse("--csv", CheckCsvTarget(options.csv_path));
  if (!options.cgats_path.empty()) refuse("--cgats", CheckCgatsTarget(options.cgats_path, illuminant, observer));
  if (!ok) err << "Nothing was scanned.\n";
  return ok;
}

// Either a record with kExitOk, or no record and the exit status the command should end with.
// Callers test the record first and pass the status on when it is empty.
struct Taken {
  int status = kExitOk;
  std::optional<SampleRecord> record;
};

// A failed scan said in the words that fit: without a tethrin the service cannot tell a missing
// peripheral (or package) from a missing adapter, so it is asked which it is.
int ReportScanFailure(Session& session, const std::string& serial, const Message& m) {
  const std::string code = m.errorCode();
  // Only these codes are ambiguous enough to be worth a second question to the service. Any other
  // code goes straight to the general report below.
  if (code == "serial port closed" || code == "ek-bluetooth-device-not-connected" || code == "ek-no-device-package") {
    const std::string id = session.client().send(json{{"command", "GETTETHRIN"}});
    const auto tethrin = session.wait([&](const Message& r) { return r.id() == id; }, "the adapter's state");
    // If the question gets no answer, or one without an object payload, nothing is known about the
    // adapter and the original error is reported as it came. An object without a status counts as
    // not connected, because the default is an empty string.
    if (tethrin.message && tethrin.message->payload().is_object() &&
        tethrin.message->payload().value("status", std::string()) != "connected") {
      // The failed scan's own reply is emitted here, not the GETTETHRIN answer, since this branch
      // returns without passing through reportError.
      session.emit(m);
      session.console().err << "Scan of " << serial << " failed: no tethrin adapter is plugged in (the service "
                            << "answered " << code << ").\n" << MissingAdapterAdvice();
      return kExitErrorReply;
    }
  }
  return session.reportError("Scan of " + serial + " failed", m);
}

// options.average scans as one burst (the instrument held still), averaged when more than one.
// All SCAN lines go out in one write and only then are the replies collected: the service queues
// them back to back, with no LED switch-off between them, so they read one sample (the demo
// lumeno of -simulate walks on only when its LED went off between scans). Every reply is
// collected before an error is reported, so none is left behind to be taken for a later reading.
Taken TakeReading(Session& session, const std::string& serial_text, const ScanOptions& options, const std::string& name) {
  const json lab{{"illuminant", options.illuminant}, {"observer", options.observer + "°"}};
  const std::string serial = UpperSerial(serial_text);
  const std::string what = "the scan of " + serial;
  // Taken before the scans are sent, so a burst carries the time it began and not the time its
  // last reply arrived.
  const std::string time = UtcNow();
  // An average of zero or less still means one scan. The loop below waits exactly this many times,
  // so the count has to match what SendScans was asked for.
  const int count = std::max(options.average, 1);
  std::vector<std::string> ids = SendScans(session, serial_text, lab, count);
  std::vector<ScanView> scans;
  std::optional<Message> failed_reply;
  std::optional<Taken> failure;
  for (int i = 0; i < count; ++i) {
    // The replies come in the order the scans finish; each is one of ours once.
    const auto result = session.wait(
        [&](const Message& m) {
          // Matches on the request's id and then strikes that id off, so a reply can satisfy one
          // wait only. For a burst of three the list shrinks 3, 2, 1, 0, whatever order the
          // replies come in.
          const auto it = std::find(ids.begin(), ids.end(), m.id());
          if (it == ids.end()) return false;
          ids.erase(it);
          return true;
        },
        what);
    // With no message there is nothing more to collect, so this ends the burst at once with the
    // status the session assigns to that kind of wait failure.
    if (!result.message) return {session.reportWaitFailure(result, what), std::nullopt};
    const Message& m = *result.message;
    // Once something has gone wrong, the remaining rounds only draw in the outstanding replies.
    // They are neither emitted nor averaged, and the first problem is the one that decides the
    // result.
    if (failure || failed_reply) continue;
    if (m.failed()) {
      // Held back until the loop is over, because ReportScanFailure may send a request of its own
      // and wait for its answer while scan replies would still be arriving.
      failed_reply = m;
      continue;
    }
    session.emit(m);
    auto scan = ScanFromPayload(m.payload());
    if (!scan) {
      session.console().err << "The service's reading has no curve or Lab value.\n";
      failure = Taken{kExitErrorReply, std::nullopt};
      continue;
    }
    // Each curve is compared with the first one kept, so Average receives curves with the same
    // number of values. A single scan never reaches this test.
    if (!scans.empty() && scan->spectrum.values.size() != scans.front().spectrum.values.size()) {
      session.console().err << "The readings of one burst have curves of different lengths.\n";
      failure = Taken{kExitErrorReply, std::nullopt};
      continue;
    }
    scans.push_back(std::move(*scan));
  }
  // At most one of the two is set, because the loop stops examining replies after the first
  // problem. Past these returns every round has added a scan, so scans holds count entries and is
  // not empty.
  if (failed_reply) return {ReportScanFailure(session, serial, *failed_reply), std::nullopt};
  if (failure) return *failure;
  SampleRecord record;
  // A single scan is used as it is and leaves repeatability empty, which is how the printing code
  // and the files tell it from an averaged reading.
  if (scans.size() == 1) {
    record.scan = scans.front();
  } else {
    auto averaged = Average(scans);
    record.scan = std::move(averaged.mean);
    record.repeatability = averaged.repeatability;
  }
  // Set after the averaging so that the final record carries them whichever branch filled it. The
  // swatch is worked out from the final curve, so for a burst it shows the mean and not the first
  // scan.
  record.scan.time = time;
  record.scan.name = name;
  record.scan.swatch = SwatchColor(record.scan.spectrum);
  return {kExitOk, std::move(record)};
}

// A reading judged against its standard.
struct Checked {
  // Borrowed from the plan through referenceFor, not copied. The plan must outlive each Checked,
  // which in a measure session means until the table is printed and the last CSV row is written.
  const Reference* reference = nullptr;
  colorkit::LabColor reference_lab;  // under the reading's conditions
  Verdict verdict;
};

// An empty result has two meanings, told apart by problem: left untouched, the sample simply has
// no reference; filled in, there is one but it could not be turned into a Lab value. Callers must
// pass an empty string and look at it afterwards.
std::optional<Checked> Check(const Plan& plan, const ScanOptions& options, const ScanView& scan, std::string& problem) {
  const Reference* reference = plan.referenceFor(scan.name);
  if (reference == nullptr) return std::nullopt;
  // The conditions come from the reading itself, not from the options, so the reference is brought
  // to whatever illuminant and observer the reading reports before the two are judged.
  const auto sample = LabOf(scan);
  auto lab = reference->LabUnder(sample.Illuminant, sample.Observer);
  if (!lab.ok()) {
    problem = "the reference's curve gives no Lab value: " + lab.error().text();
    return std::nullopt;
  }
  return Checked{reference, *lab, Judge(*lab, sample, plan.metric, options.tolerance)};
}

// Copies the label out of the borrowed reference. An empty check stays empty, which leaves the
// reference columns of the CSV row blank.
std::optional<CsvCheck> CsvCheckOf(const std::optional<Checked>& check) {
  if (!check) return std::nullopt;
  const Verdict& v = check->verdict;
  return CsvCheck{check->reference->label, MetricKey(v.metric), v.tolerance, v.de, v.pass};
}

// The plus sign is written out so that the direction of a difference is plain: 0.5 gives +0.50 and
// -1.234 gives -1.23.
std::string Signed(double v) { return fmt::format("{:+.2f}", v); }

// PASS or FAIL, on green or red where the output takes colours.
std::string VerdictWord(bool pass, ColorMode color) {
  const char* word = pass ? "PASS" : "FAIL";
  if (color == ColorMode::none) return word;
  // Bold bright white on a green (42) or red (41) background, then a reset so the colour does not
  // run into the rest of the line. The spaces around the word are part of the coloured block,
  // making it six cells wide where plain text takes four.
  return fmt::format("\x1b[1;97;{}m {} \x1b[0m", pass ? 42 : 41, word);
}

std::string RepeatabilityText(const Repeatability& r) {
  return fmt::format("mean of {} readings: ΔE00 to the mean {:.2f} (max {:.2f}); s.d. L* {:.2f}  a* {:.2f}  b* {:.2f}",
                     r.count, r.mean_de00, r.max_de00, r.sd_L, r.sd_a, r.sd_b);
}

// The verdict first, where it cannot be missed: "PASS  ΔE00 0.09 (tolerance 0.10)  reference …".
std::string Headline(const Checked& check, ColorMode color) {
  const Verdict& v = check.verdict;
  return fmt::format("{}  {} {:.2f} (tolerance {:.2f})  reference {}", VerdictWord(v.pass, color), MetricName(v.metric),
                     v.de, v.tolerance, check.reference->label);
}

std::string DetailText(const Checked& check) {
  const Verdict& v = check.verdict;
  return fmt::format("ΔL* {}  ΔC* {}  ΔH* {}  against the reference's L* {:.2f}  a* {:.2f}  b* {:.2f}", Signed(v.dL),
                     Signed(v.dC), Signed(v.dH), check.reference_lab.L, check.reference_lab.A, check.reference_lab.B);
}

// Lays out two columns, swatches on the left and text on the right, built as separate lists of
// lines and joined row by row further down. The verdict goes above them, the differences and the
// curve below.
void PrintReading(Session& session, const SampleRecord& record, const ScanOptions& options,
                  const std::optional<Checked>& check) {
  const ScanView& scan = record.scan;
  auto& out = session.human();
  const ColorMode color = session.settings().color;
  if (check) out << Headline(*check, color) << '\n';
  // The sample's swatch and, beside it, the reference's: the two colours side by side.
  std::vector<std::string> swatch = scan.swatch ? Swatch(*scan.swatch, color, 12, 4) : std::vector<std::string>{};
  std::size_t swatch_cells = swatch.empty() ? 0 : 12;
  if (check && !swatch.empty()) {
    const auto ref_rgb = check->reference->Swatch(LabOf(scan).Illuminant);
    // A reference without a colour to show gets four blank rows of the same width, so that ref[i]
    // exists for each swatch row and the caption below still lines up.
    const auto ref = ref_rgb ? Swatch(*ref_rgb, color, 12, 4) : std::vector<std::string>(4, std::string(12, ' '));
    for (std::size_t i = 0; i < swatch.size(); ++i) swatch[i] += " " + ref[i];
    swatch.push_back(fmt::format("{:<12} {:<12}", "sample", "reference"));
    // Two blocks of 12 cells and the space between them. The caption is padded to the same 25, and
    // the padding of later rows relies on this width.
    swatch_cells = 25;
  }
  std::string title = (scan.name.empty() ? "" : "\"" + scan.name + "\"  ") + (scan.model.empty() ? "" : scan.model + " ") +
                      scan.serial;
  if (scan.scan_count) title += fmt::format(", scan {}", *scan.scan_count);
  std::vector<std::string> text{title, LabText(scan),
                                scan.hex + (scan.swatch ? "  (swatch " + ToHex(*scan.swatch) + ": the curve under D65)" : ""),
                                scan.time};
  const auto extra = ExtraValuesOf(scan);
  if (options.lch && extra) text.push_back(fmt::format("L* {:.2f}  C* {:.2f}  h {:.1f}°", extra->L, extra->C, extra->h));
  if (options.xyz && extra) text.push_back(fmt::format("X {:.3f}  Y {:.3f}  Z {:.3f}", extra->X, extra->Y, extra->Z));
  // Runs to the longer column. With a reference the swatch has five rows, caption included; with
  // both --lch and --xyz the text has six, so the sixth line starts with 25 blanks to keep the
  // text aligned. Without a swatch the text starts at the margin.
  for (std::size_t i = 0; i < std::max(text.size(), swatch.size()); ++i) {
    if (!swatch.empty()) out << (i < swatch.size() ? swatch[i] : std::string(swatch_cells, ' ')) << "  ";
    out << (i < text.size() ? text[i] : "") << '\n';
  }
  if (record.repeatability) out << RepeatabilityText(*record.repeatability) << '\n';
  if (check) out << DetailText(*check) << '\n';
  out << "reflectance\n";
  for (const auto& line : PlotSpectrum(scan.spectrum, session.settings().plot_width, 8)) out << line << '\n';
}

// Writes the files asked for; false (after saying why) when one could not be written.
bool KeepReading(Session& session, const SampleRecord& record, const ScanOptions& options,
                 const std::optional<Checked>& check) {
  // The outputs are independent: a failure is reported and remembered in ok, and the ones after it
  // are still tried.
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
    // A missing file and an empty one are treated alike and get the header first. In a measure
    // session the first row written makes the file non-empty, so the rows after it are added
    // without another header.
    const bool fresh = !ReadWholeFile(options.csv_path).value_or("").size();
    const std::string text = (fresh ? CsvHeader(record.scan.spectrum) : "") + CsvRow(record, CsvCheckOf(check));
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

// Reads the whole file, adds the samples in memory and writes the whole file back. A measure
// session therefore calls it once with all its scans instead of once per sample.
bool AddToCgats(Session& session, const std::string& path, const std::vector<ScanView>& scans) {
  std::optional<Cgats> existing;
  // A missing or empty file leaves existing unset, which tells CgatsWith to start a new one.
  // Content that does not parse is refused and the file is left as it was.
  if (const auto text = ReadWholeFile(path); text && !text->empty()) {
    auto parsed = ParseCgats(*text);
    if (!parsed.ok()) {
      session.console().err << "Could not add to " << path << ": " << parsed.error().text() << ".\n";
      return false;
    }
    existing = std::move(parsed).value();
  }
  // This can still fail after CheckCgatsTarget passed before the scan, since only now are the
  // actual curves there to compare with the file's columns.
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

// Does nothing unless JSON output is on. The check is added on top of the same object --save
// writes, so a saved file holds the reading without its verdict.
void EmitReading(Session& session, const SampleRecord& record, const std::optional<Checked>& check) {
  if (!session.settings().json) return;
  auto payload = ReadingJson(record);
  if (check) {
    const Verdict& v = check->verdict;
    const auto& ref = check->reference_lab;
    payload["check"] = {{"reference", check->reference->label},
                        {"reference_lab", {{"L", ref.L}, {"a", ref.A}, {"b", ref.B}}},
                        {"metric", MetricKey(v.metric)},
                        {"difference", v.de},
                        {"tolerance", v.tolerance},
                        {"dL", v.dL},
                        {"dC", v.dC},
                        {"dH", v.dH},
                        {"result", v.pass ? "PASS" : "FAIL"}};
    if (const auto rgb = check->reference->Swatch(LabOf(record.scan).Illuminant)) {
      payload["check"]["reference_swatch_hex"] = ToHex(*rgb);
    }
  }
  nlohmann::ordered_json line{{"event", "Reading"}, {"payload", std::move(payload)}};
  // Flushed line by line so that a program reading the output gets each reading at once, even
  // while a measure session is waiting for the next key.
  session.console().out << line.dump() << '\n' << std::flush;
}

}  // namespace

// A single reference applies to every sample whatever its name; a chart is searched by name. Null
// means there is nothing to judge against, which Check treats as normal and not as an error.
const Reference* ReadingPlan::referenceFor(const std::string& name) const {
  if (reference) return &*reference;
  return chart ? chart->find(name) : nullptr;
}

// Settles everything that can be refused before the instrument is used: the metric, the reference,
// the sample names and last the output files. Each refusal explains itself on err and returns
// nothing. The measure flag decides whether names are required and how a chart is matched.
std::optional<ReadingPlan> PlanReadings(std::ostream& err, const ScanOptions& options, bool measure,
                                        std::vector<std::string> names) {
  ReadingPlan plan;
  const auto metric = ParseMetric(options.metric);
  if (!metric) {
    err << "--metric must be de00, de94, cmc or de76, not " << options.metric << ".\n";
    return std::nullopt;
  }
  plan.metric = *metric;
  if (!options.reference.empty()) {
    auto source = LoadReferenceSource(options.reference);
    if (!source.ok()) {
      err << "--reference: " << source.error().text() << ".\n";
      return std::nullopt;
    }
    plan.reference = std::move(source->one);
    plan.chart = std::move(source->chart);
  }
  // A single scan against a chart needs a name the chart holds, or there would be no standard to
  // judge it by. A measure session is checked name by name further down instead.
  if (plan.chart && !measure && !plan.chart->find(options.name)) {
    if (options.name.empty()) {
      err << "--reference " << options.reference << " is a chart: say which of its samples this is with --name, or "
          << "name it as " << options.reference << ":NAME (its samples: " << ChartNames(*plan.chart) << ").\n";
    } else {
      err << "--reference " << options.reference << " has no sample named \"" << options.name
          << "\" (its samples: " << ChartNames(*plan.chart) << ").\n";
    }
    return std::nullopt;
  }
  if (measure) {
    // Against a chart the session reads its samples, in its order, unless --names picks some.
    if (names.empty() && plan.chart) names = plan.chart->names;
    if (names.empty()) {
      err << "--names needs at least one sample name (or --reference a CGATS chart, whose samples are read in turn).\n";
      return std::nullopt;
    }
    // Collects all the unknown names before refusing, so a long --names list can be corrected in
    // one go. Without a chart any name is accepted.
    std::string missing;
    for (const auto& name : names) {
      if (plan.chart && !plan.chart->find(name)) missing += (missing.empty() ? "\"" : ", \"") + name + "\"";
    }
    if (!missing.empty()) {
      err << "--reference " << options.reference << " has no standard for " << missing << " (its samples: "
          << ChartNames(*plan.chart) << ").\n";
      return std::nullopt;
    }
    plan.names = std::move(names);
  }
  if (!OutputsWritable(err, options)) return std::nullopt;
  return plan;
}

// Takes one reading, then judges, shows and stores it. The exit status tells the outcomes apart,
// with a file that could not be written taking precedence over a reading out of tolerance.
int RunScan(Session& session, const std::string& serial, const ScanOptions& options, const ReadingPlan& plan_in) {
  const ReadingPlan* plan = &plan_in;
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
  bool kept = KeepReading(session, record, options, check);
  // AddToCgats stands to the left of && so that it runs even when an earlier file failed. The
  // other way round, the short circuit would skip it.
  if (!options.cgats_path.empty()) kept = AddToCgats(session, options.cgats_path, {record.scan}) && kept;
  if (!kept) return kExitErrorReply;
  if (check && !check->verdict.pass) return kExitOutOfTolerance;
  return kExitOk;
}

namespace {

// The closing table of a measure session: each sample with its values and, where it had a
// standard, its ΔE and verdict.
void PrintSessionTable(Session& session, const std::vector<SampleRecord>& readings,
                       const std::vector<std::optional<Checked>>& checks) {
  auto& out = session.human();
  const ColorMode color = session.settings().color;
  const bool swatches = color != ColorMode::none;
  // The ΔE and verdict columns appear as soon as one sample has a check; rows without one are then
  // filled with a dash to keep the columns in line.
  const bool judged = std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.has_value(); });
  out << fmt::format("\n{}{:<4}{:<20} {:>7} {:>7} {:>7}  {:<8}", swatches ? std::string(8, ' ') : "", "#", "sample", "L*",
                     "a*", "b*", "hex");
  if (judged) out << fmt::format(" {:>7}  {}", "ΔE", "verdict");
  out << '\n';
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const auto& s = readings[i].scan;
    const auto swatch = s.swatch ? Swatch(*s.swatch, color, 6, 1) : std::vector<std::string>{};
    // A swatch of six cells and two spaces make the eight columns the heading leaves blank.
    // Samples without a swatch get eight spaces when colours are on and nothing when they are off.
    out << (swatch.empty() ? std::string(swatches ? 8 : 0, ' ') : swatch.front() + "  ")
        << fmt::format("{:<4}{:<20} {:>7.2f} {:>7.2f} {:>7.2f}  {:<8}", i + 1, s.name, s.L, s.a, s.b, s.hex);
    if (judged) {
      if (checks[i]) {
        out << fmt::format(" {:>7.2f}  {}", checks[i]->verdict.de, VerdictWord(checks[i]->verdict.pass, color));
      } else {
        out << fmt::format(" {:>7}  {}", "—", "no standard");
      }
    }
    out << '\n';
  }
}

}  // namespace

// Walks through the plan's names from the keyboard, keeping readings and checks in memory and
// writing the files after the loop. Entry i of both lists belongs to names[i], and next always
// equals the number of readings held.
int RunMeasure(Session& session, const std::string& serial, const ScanOptions& options, const ReadingPlan& plan_in) {
  const ReadingPlan* plan = &plan_in;
  const std::vector<std::string>& names = plan->names;
  auto& err = session.console().err;
  auto& out = session.human();
  std::vector<SampleRecord> readings;
  std::vector<std::optional<Checked>> checks;
  out << "Measuring " << names.size() << " samples with " << UpperSerial(serial)
      << (plan->chart ? ", each against its standard in " + plan->chart->path : std::string())
      << ". Enter reads the sample, r takes the last one again, q ends.\n";
  std::size_t next = 0;
  bool input_ended = false;
  while (true) {
    if (next < names.size()) {
      out << fmt::format("[{}/{}] Place the lumeno on \"{}\" and press Enter… ", next + 1, names.size(), names[next]);
    } else {
      out << "All read. Enter ends, r takes the last one again… ";
    }
    out << std::flush;
    std::string line;
    {
      // The guard lives only for this block, so it covers the blocking keyboard read and is gone
      // again before TakeReading talks to the instrument.
      ExitOnInterrupt at_the_keyboard;
      if (!std::getline(session.console().in, line)) {
        out << '\n';
        input_ended = true;
        break;
      }
    }
    // Removes all white space, so "r" followed by a carriage return or a stray blank still counts
    // as r. The unsigned char parameter matters because isspace is undefined for negative values.
    line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               line.end());
    // An empty line means read while samples remain and end once they are done. This test also
    // keeps names[index] below within range, since Enter can no longer get through when next has
    // reached the end.
    if (line == "q" || line == "Q" || (line.empty() && next >= names.size())) break;
    std::size_t index = next;
    if (line == "r" || line == "R") {
      if (readings.empty()) {
        out << "Nothing to take again yet.\n";
        continue;
      }
      // Only the latest sample can be repeated. After two readings next is 2 and this picks index
      // 1, so names[1] is scanned again.
      index = readings.size() - 1;
      out << fmt::format("Taking \"{}\" again.\n", names[index]);
    } else if (!line.empty()) {
      out << "Enter reads, r takes the last one again, q ends.\n";
      continue;
    }
    auto taken = TakeReading(session, serial, options, names[index]);
    if (!taken.record) return taken.status;
    std::string problem;
    auto check = Check(*plan, options, taken.record->scan, problem);
    // Unlike in RunScan, a failed comparison does not end the session: the reading is kept with an
    // empty check and the next sample follows.
    if (!problem.empty()) err << "Could not compare \"" << names[index] << "\" with its standard: " << problem << ".\n";
    // A sample taken again is emitted again, so JSON output can hold several lines for one name,
    // while the files written at the end hold only the latest.
    EmitReading(session, *taken.record, check);
    const auto& scan = taken.record->scan;
    out << "  ";
    if (check) out << VerdictWord(check->verdict.pass, session.settings().color) << "  ";
    out << fmt::format("{}  {}", scan.hex, LabText(scan));
    if (taken.record->repeatability) out << fmt::format("  (ΔE00 spread {:.2f})", taken.record->repeatability->mean_de00);
    if (check) out << fmt::format("  {} {:.2f}", MetricName(check->verdict.metric), check->verdict.de);
    out << '\n';
    // An index already in the list is a repeat and replaces its entry, leaving next where it was.
    // With two readings, index 1 overwrites the second, while index 2 appends a third and moves
    // next to 3. The moves come last because scan and the printing above still refer to the
    // record.
    if (index < readings.size()) {
      checks[index] = std::move(check);
      readings[index] = std::move(*taken.record);
    } else {
      checks.push_back(std::move(check));
      readings.push_back(std::move(*taken.record));
      next = readings.size();
    }
  }
  if (readings.empty()) {
    err << (input_ended ? "The input ended before any sample was read; nothing was written.\n"
                        : "No samples were read; nothing was written.\n");
    return kExitCancelled;
  }
  if (!session.settings().json) PrintSessionTable(session, readings, checks);
  bool kept = true;
  std::vector<ScanView> scans;
  for (const auto& r : readings) scans.push_back(r.scan);
  if (!options.cgats_path.empty()) kept = AddToCgats(session, options.cgats_path, scans);
  if (!options.csv_path.empty()) {
    for (std::size_t i = 0; i < readings.size(); ++i) {
      // Fresh options with only the CSV path set make KeepReading add a row and nothing else, so
      // the other outputs are not touched for each sample.
      ScanOptions only_csv;
      only_csv.csv_path = options.csv_path;
      kept = KeepReading(session, readings[i], only_csv, checks[i]) && kept;
    }
  }
  if (!kept) return kExitErrorReply;
  // Running out of input counts as cancelled only when samples are still unread. Ending early with
  // q is a deliberate choice and falls through to the verdicts, as does input that ends after the
  // last sample.
  if (input_ended && readings.size() < names.size()) {
    err << "The input ended after " << readings.size() << " of " << names.size() << " samples; those read were kept.\n";
    return kExitCancelled;
  }
  // Samples without a check do not count as failures, so a session with no reference at all ends
  // with kExitOk.
  const bool any_failed = std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c && !c->verdict.pass; });
  return any_failed ? kExitOutOfTolerance : kExitOk;
}

}  // namespace bridge::cli
