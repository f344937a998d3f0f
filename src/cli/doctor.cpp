// The doctor's report, its checks and its bundle.
#include "cli/doctor.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cli/client.h"
#include "cli/service_status.h"

namespace bridge::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads one string without throwing: a value that is not an object, a missing key and a value of
// another type all give the empty string. Callers test for empty to pick their fallback words, so
// an incomplete reply still makes a report.
std::string text(const json& j, const char* key) {
  if (!j.is_object()) return {};
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Lookups can be chained without checks because a miss returns a reference to one shared null
// value, which itself yields null for any key. The static keeps that reference valid after the
// call; a found member refers into `j`, which has to outlive it.
const json& member(const json& j, const char* key) {
  static const json none;
  if (!j.is_object()) return none;
  const auto it = j.find(key);
  return it == j.end() ? none : *it;
}

// Joins the strings of a JSON array with single spaces and skips items of other types, so ["-a",
// 3, "-b"] becomes "-a -b". A missing list, or one that yields no text, gives `none`.
std::string joined(const json& list, const char* none) {
  std::string out;
  if (list.is_array()) {
    for (const auto& item : list) {
      if (item.is_string()) out += (out.empty() ? "" : " ") + item.get<std::string>();
    }
  }
  return out.empty() ? none : out;
}

// A USB port is shown with its ids, as in "COM3 (10C4/EA60)", another port by name alone. The type
// test comes before get<bool>(), which throws on a value that is not a boolean.
std::string portLabel(const json& port) {
  const bool usb = member(port, "usb").is_boolean() && member(port, "usb").get<bool>();
  return usb ? fmt::format("{} ({}/{})", text(port, "name"), text(port, "vid"), text(port, "pid"))
             : text(port, "name");
}

// The report and FirstThingToFix both ask here, so they cannot disagree on whether the tethrin is
// there. A missing or different status counts as not connected.
bool isConnected(const json& d) { return text(member(d, "tethrin"), "status") == "connected"; }

void writeServiceLine(std::ostream& out) {
  const ServiceStatus status = QueryInstalledService();
  if (status.applies) out << fmt::format("{:<12}{}\n", "windows", "service tethrin-bridge: " + status.state);
}

// Labels are padded to 12 columns so the values line up. Counters are printed with dump(), which
// gives "null" for a missing one instead of throwing.
void writeReport(std::ostream& out, const json& d) {
  out << fmt::format("{:<12}tethrin-bridge {} (build {}, {}), up {} s\n", "service", text(d, "version"),
                     text(d, "build"), text(d, "platform"), member(d, "uptime_s").dump());
  out << fmt::format("{:<12}{}\n", "options", joined(member(d, "options"), "(defaults)"));
  writeServiceLine(out);
  const json& ports = member(d, "ports");
  if (!ports.is_array() || ports.empty()) out << fmt::format("{:<12}{}\n", "ports", "none listed");
  bool first = true;
  // The empty array stands in for a value that is no array, because looping over a JSON object or
  // scalar would run the body on its values.
  for (const auto& port : ports.is_array() ? ports : json::array()) {
    std::string detail = text(port, "detail");
    out << fmt::format("{:<12}{}  {}{}\n", first ? "ports" : "", portLabel(port), text(port, "verdict"),
                       detail.empty() ? "" : ": " + detail);
    first = false;
  }
  const json& tethrin = member(d, "tethrin");
  if (isConnected(d)) {
    const std::string firmware = text(tethrin, "firmware");
    out << fmt::format("{:<12}connected on {}, firmware {}\n", "tethrin", text(tethrin, "port"),
                       firmware.empty() ? "not reported yet" : firmware);
  } else {
    out << fmt::format("{:<12}not connected\n", "tethrin");
  }
  const json& peripherals = member(d, "peripherals");
  if (!peripherals.is_array() || peripherals.empty()) out << fmt::format("{:<12}none connected\n", "peripherals");
  first = true;
  for (const auto& p : peripherals.is_array() ? peripherals : json::array()) {
    const bool loaded = member(p, "package_loaded").is_boolean() && member(p, "package_loaded").get<bool>();
    out << fmt::format("{:<12}{} {}, package {}\n", first ? "peripherals" : "", text(p, "device_type"),
                       text(p, "serial"), loaded ? "loaded" : "not loaded");
    first = false;
  }
  const std::string dir = text(d, "packages_dir");
  out << fmt::format("{:<12}{}{}\n", "packages", joined(member(d, "packages"), "none loaded"),
                     dir.empty() ? "" : " (from " + dir + ")");
  const json& admission = member(d, "admission");
  const json& web_port = member(admission, "web_port");
  // empty() is also true for the null that a missing list gives, so no dangling " and " is left in
  // the sentences below.
  const std::string admitted = member(admission, "allowed_origins").empty()
                                   ? ""
                                   : " and " + joined(member(admission, "allowed_origins"), "");
  // Three cases: port 0 means the web side is off, another number is the dashboard's port, and a
  // missing or non-numeric value falls to the general wording. Testing is_number() first keeps get
  // from throwing.
  if (web_port.is_number() && web_port.get<double>() == 0) {
    out << fmt::format("{:<12}off (-web_port 0): no dashboard, no WebSocket\n", "web");
  } else if (web_port.is_number()) {
    out << fmt::format("{:<12}dashboard at http://localhost:{}/, for web pages of its own origin{}\n", "web",
                       web_port.get<std::int64_t>(), admitted);
  } else {
    out << fmt::format("{:<12}web pages of the service's own origin{}\n", "web", admitted);
  }
  const json& log = member(d, "log");
  const std::string log_file = text(log, "file");
  out << fmt::format("{:<12}{} ({} lines dropped)\n", "log", log_file.empty() ? "standard output" : log_file,
                     member(log, "dropped_lines").dump());
  const json& record = member(d, "record");
  const std::string record_file = text(record, "file");
  out << fmt::format("{:<12}{}\n", "record",
                     record_file.empty() ? "off (-record FILE keeps a transcript)"
                                         : record_file + " (" + member(record, "dropped_events").dump() +
                                               " events dropped)");
  const json& last = member(log, "last_lines");
  if (last.is_array() && !last.empty()) {
    out << "last lines of the log:\n";
    for (const auto& line : last) {
      if (line.is_string()) out << "  " << line.get<std::string>() << "\n";
    }
  }
}

// Copies `from` into `dir`; a note of what could not be copied otherwise.
std::string copyInto(const std::string& from, const fs::path& dir) {
  // With `ec` the copy reports a failure instead of throwing, so a log that cannot be read becomes
  // a note and the bundle goes on.
  std::error_code ec;
  const fs::path source(from);
  fs::copy_file(source, dir / source.filename(), fs::copy_options::overwrite_existing, ec);
  return ec ? fmt::format("could not copy {}: {}\n", from, ec.message()) : std::string();
}

// `diagnostics` is null when the service could not be reached; doctor.txt is then the one file
// written. A folder that cannot be made ends the bundle before any file is written.
int writeBundle(Console& console, const std::string& bundle_dir, const std::string& report,
                const json* diagnostics) {
  std::error_code ec;
  const fs::path dir(bundle_dir);
  fs::create_directories(dir, ec);
  if (ec) {
    console.err << "Could not make the bundle folder " << bundle_dir << ": " << ec.message() << "\n";
    return kExitErrorReply;
  }
  std::string notes;
  std::ofstream(dir / "doctor.txt") << report;
  if (diagnostics) {
    std::ofstream(dir / "diagnostics.json") << diagnostics->dump(2) << "\n";
    // These paths come from the service's reply but are opened on this machine. An empty one, as
    // when the log goes to standard output, is skipped.
    const std::string log = text(member(*diagnostics, "log"), "file");
    if (!log.empty()) notes += copyInto(log, dir);
    const std::string record = text(member(*diagnostics, "record"), "file");
    if (!record.empty()) notes += copyInto(record, dir);
  }
  console.out << "Wrote the report" << (diagnostics ? ", the diagnostics, the log and the transcript" : "")
              << " to " << bundle_dir << ".\n" << notes;
  return kExitOk;
}

}  // namespace

// The checks run in the order a scan depends on them, and the first failure ends the search: the
// tethrin, its firmware, then a lumeno with its package. A later problem stays unnamed until the
// earlier one is solved.
std::optional<std::string> FirstThingToFix(const json& d) {
  if (!isConnected(d)) {
    // The port list serves to explain why no tethrin is connected. The first port with one of the
    // two verdicts decides, in the order the service lists them.
    const json& ports = member(d, "ports");
    for (const auto& port : ports.is_array() ? ports : json::array()) {
      const std::string verdict = text(port, "verdict");
      if (verdict == "left alone") {
        return fmt::format("{} has the tethrin's USB ids but did not answer as a tethrin ({}). If it is the "
                           "tethrin, unplug it and plug it in again; the service asks it once more then.",
                           portLabel(port), text(port, "detail"));
      }
      if (verdict == "open failed") {
        return fmt::format("{} could not be opened ({}): close any other program that uses it.", portLabel(port),
                           text(port, "detail"));
      }
    }
    return std::string("No tethrin is plugged in: plug it into a USB port (the service looks for USB-serial "
                       "ports with the ids 10C4/EA60, or uses the one given with -serial_port).");
  }
  if (text(member(d, "tethrin"), "firmware").empty()) {
    return std::string("The tethrin has not reported its firmware version: unplug it and plug it in again.");
  }
  const json& peripherals = member(d, "peripherals");
  std::string without_package;
  for (const auto& p : peripherals.is_array() ? peripherals : json::array()) {
    if (text(p, "device_type") != "lumeno") continue;
    // One lumeno with its package is enough, so the whole list is searched before a missing
    // package is reported. If lumeno A lacks its package and B has it, there is nothing to fix; if
    // both lack it, A is named.
    if (member(p, "package_loaded").is_boolean() && member(p, "package_loaded").get<bool>()) return std::nullopt;
    if (without_package.empty()) without_package = text(p, "serial");
  }
  if (!without_package.empty()) {
    const std::string dir = text(d, "packages_dir");
    return fmt::format("The lumeno {} has no device package: put {}.json into the packages folder{} and restart "
                       "the service.",
                       without_package, without_package, dir.empty() ? " (-packages DIR)" : " (" + dir + ")");
  }
  return std::string("No lumeno is connected: find it with `tethrin-cli discover` and connect it with "
                     "`tethrin-cli connect SERIAL`.");
}

int RunDoctor(const std::string& host, std::uint16_t port, const Settings& settings, Console console,
              const std::string& bundle_dir) {
  // Held by pointer so that construction can fail inside the try block while the client lives on
  // after it for the session.
  std::unique_ptr<ProtocolClient> client;
  try {
    client = std::make_unique<ProtocolClient>(host, port, settings.timeout);
  } catch (const ServiceUnreachable& error) {
    std::ostringstream report;
    report << fmt::format("{:<12}not reachable at {}:{} ({})\n", "service", host, port, error.what());
    writeServiceLine(report);
    report << "To fix first: the tethrin-bridge service is not running (or listens elsewhere). Start it with "
              "`tethrin-bridge`"
           << (QueryInstalledService().installed ? " or `sc start tethrin-bridge`" : "")
           << ", or give its --host and --port.\n";
    console.out << report.str();
    if (!bundle_dir.empty()) writeBundle(console, bundle_dir, report.str(), nullptr);
    return kExitUnreachable;
  }
  Session session(*client, settings, console);
  try {
    client->send(json{{"command", "GETDIAGNOSTICS"}});
  } catch (const ServiceUnreachable&) {
    console.err << "The service closed the connection.\n";
    return kExitUnreachable;
  }
  const auto reply = session.wait([](const Message& m) { return m.event() == "GETDIAGNOSTICS"; },
                                  "the diagnostics");
  if (!reply.message) return session.reportWaitFailure(reply, "the diagnostics");
  if (reply.message->failed()) return session.reportError("The service gave no diagnostics", *reply.message);
  // Refers into `reply`, which therefore has to stay in scope until the bundle is written.
  const json& diagnostics = reply.message->payload();
  std::ostringstream report;
  writeReport(report, diagnostics);
  const auto fix = FirstThingToFix(diagnostics);
  report << (fix ? "To fix first: " + *fix : std::string("Everything a scan needs is in place.")) << "\n";
  if (settings.json) {
    session.emit(*reply.message);
    // JSON mode prints the service's reply first, then a Doctor event with the result, where
    // `ready` is true exactly when `fix` is empty.
    console.out << json{{"event", "Doctor"}, {"payload", {{"ready", !fix}, {"fix", fix.value_or("")}}}}.dump()
                << "\n";
  } else {
    console.out << report.str();
  }
  // The bundle gets the text report in JSON mode too, since `report` is built either way.
  if (!bundle_dir.empty()) writeBundle(console, bundle_dir, report.str(), &diagnostics);
  return fix ? kExitErrorReply : kExitOk;
}

}  // namespace bridge::cli
