/*
 * Turns a command line into one run of a subcommand and its result into an exit status. CLI11
 * writes the parsed values into local variables of RunCli, which become the Settings, the
 * ScanOptions and the arguments of the Run functions. The validators refuse bad values during the
 * parse, before any connection is made. The doctor is then started with just host and port, while
 * the other subcommands share one ProtocolClient wrapped in a Session. For scan and measure the
 * plan of readings has to succeed before that client is built.
 */
#include "cli/cli_app.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <ostream>

#include <CLI/CLI.hpp>

#include "cli/doctor.h"

namespace bridge::cli {
namespace {

// These names must match the add_subcommand calls in RunCli: a subcommand missing here is refused
// as unknown before CLI11 sees it.
constexpr std::array<const char*, 9> kSubcommands{"info", "discover", "connect", "disconnect", "scan", "measure",
                                                  "calibrate", "watch", "doctor"};

// The first word that is not an option or an option's value: the subcommand the user meant.
std::optional<std::string> NamedSubcommand(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // These options of the whole tool take their value as a separate word, which must not pass for
    // the subcommand: "--port 9200 info" names info. The form "--port=9200" is one word and is
    // skipped by the test for a dash. Another option with a value that may stand before the
    // subcommand has to be listed here too.
    if (a == "--host" || a == "--port" || a == "--timeout") {
      ++i;
      continue;
    }
    if (a.starts_with("-")) continue;
    return a;
  }
  return std::nullopt;
}

std::string SubcommandList() {
  std::string text;
  for (const char* name : kSubcommands) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// A serial as the service knows it: exactly 12 hexadecimal digits.
const CLI::Validator kSerial(
    [](std::string& value) -> std::string {
      // CLI11 takes an empty result as approval and any other text as the reason for refusal, here
      // and in the validators below. The characters are tested as unsigned char because isxdigit
      // is undefined for the negative values a plain char can hold.
      const bool ok = value.size() == 12 && std::all_of(value.begin(), value.end(), [](unsigned char c) {
                        return std::isxdigit(c) != 0;
                      });
      return ok ? "" : "a serial is exactly 12 hex digits, such as 1E0000000002 (not \"" + value + "\")";
    },
    "SERIAL");

// "10°", "10", "2°", "2": the degree sign is optional, as the docs write it.
const CLI::Validator kObserver(
    [](std::string& value) -> std::string {
      // In UTF-8 the degree sign is the two bytes C2 B0, so two are cut off before the comparison:
      // "10°" is compared as "10".
      if (value.ends_with("\xC2\xB0")) value.resize(value.size() - 2);
      return value == "2" || value == "10" ? "" : "the observer is 2 or 10 (degrees; 2° and 10° work too)";
    },
    "2|10");

// Every wait is bounded: a limit must be a positive number of seconds, up to a day.
const CLI::Validator kSeconds(
    [](std::string& value) -> std::string {
      double seconds = 0;
      // A NaN fails both comparisons and infinity the upper one, so neither gets through to the
      // conversion into milliseconds.
      const bool ok = CLI::detail::lexical_cast(value, seconds) && seconds > 0 && seconds <= 86400;
      return ok ? "" : "must be more than 0 and at most 86400 seconds (every wait has a limit)";
    },
    "SECONDS");

// A tolerance is a colour difference: a finite number of 0 or more. (CLI11's own range check
// would print the largest double, all 309 digits of it.)
const CLI::Validator kTolerance(
    [](std::string& value) -> std::string {
      double tolerance = 0;
      // Infinity would pass the test for 0 or more, which is why isfinite is asked as well. Zero
      // is allowed and demands an exact match.
      const bool ok = CLI::detail::lexical_cast(value, tolerance) && std::isfinite(tolerance) && tolerance >= 0;
      return ok ? "" : "the tolerance is a ΔE of 0 or more, such as 1.0 (not \"" + value + "\")";
    },
    "ΔE");

const CLI::Validator kAverage(
    [](std::string& value) -> std::string {
      int count = 0;
      const bool ok = CLI::detail::lexical_cast(value, count) && count >= 1 && count <= 64;
      return ok ? "" : "a whole number of readings from 1 to 64 (not \"" + value + "\")";
    },
    "1..64");

const CLI::Validator kPort(
    [](std::string& value) -> std::string {
      int port = 0;
      // Zero is refused, which lets RunCli use a port of 0 to mean that none was given. The same
      // validator checks $TETHRIN_PORT.
      const bool ok = CLI::detail::lexical_cast(value, port) && port >= 1 && port <= 65535;
      return ok ? "" : "a port is a number from 1 to 65535 (not \"" + value + "\")";
    },
    "PORT");

// "A, B,C" → A, B, C: names without the blanks around them, empty ones dropped.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // After a trailing comma start equals the size, which substr still accepts, and the empty name
  // it yields is dropped. For "A, B,C" start goes 0, 2, 5, and the search from 5 finds no comma,
  // so C ends the loop.
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // A name of blanks only is erased whole here, as find_first_not_of gives npos. The next line
    // then finds npos too, and adding 1 wraps it to 0, a valid position in the empty string.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) names.push_back(std::move(name));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// Examples under each help, as a person would type them.
std::string Examples(std::initializer_list<const char*> lines) {
  std::string text = "\nExamples:";
  for (const char* line : lines) text += std::string("\n  ") + line;
  return text + "\n";
}

}  // namespace

int RunCli(const std::vector<std::string>& args, Console console, const TerminalFacts& terminal,
           std::function<bool()> interrupted) {
  CLI::App app{"Talks to a running tethrin-bridge service: lists, connects, scans and calibrates peripherals.\n"
               "Exit status: 0 done, 1 the service answered with an error or not in time, 2 a bad command line,\n"
               "3 the service is not reachable, 4 a reading is out of its --tolerance, 5 cancelled before it was done.\n"
               "The service's port is --port, else $TETHRIN_PORT, else 9100.",
               "tethrin-cli"};
  app.footer(Examples({"tethrin-cli info", "tethrin-cli discover --seconds 3", "tethrin-cli connect 1E0000000002",
                       "tethrin-cli calibrate 1E0000000002", "tethrin-cli scan 1E0000000002 --reference 43.28,-13.21,21.94",
                       "TETHRIN_PORT=9200 tethrin-cli watch --reconnect", "tethrin-cli SUBCOMMAND --help"}));
  // Options of the whole tool may also follow the subcommand: `tethrin-cli scan SERIAL --json`.
  app.fallthrough();
  // Exactly one subcommand must be given; with none, the parse fails and ends in kExitUsage.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("tethrin-cli ") + BRIDGE_VERSION, "Print the version and exit");

  // CLI11 keeps references to these variables and writes to them during app.parse, so they must
  // live until then. The tool and its subcommands bind the same set, so "--port 9200 info" and
  // "info --port 9200" fill the same port.
  std::string host = "localhost";
  int port = 0;  // not given: $TETHRIN_PORT, else 9100
  double timeout_seconds = 15;
  bool json = false;
  bool no_color = false;
  // Each subcommand lists these too, so its --help shows everything that applies to it.
  auto common = [&](CLI::App* to) {
    to->add_option("--host", host, "Host of the service")->capture_default_str();
    // No default is captured here, because the help would show the placeholder 0; the text names
    // the real fallbacks instead.
    to->add_option("--port", port, "TCP port of the service (its -port, not the web port of the dashboard); "
                                   "default $TETHRIN_PORT, else 9100")
        ->check(kPort);
    to->add_option("--timeout", timeout_seconds, "Seconds to wait for each answer (more than 0)")
        ->check(kSeconds)
        ->capture_default_str();
    to->add_flag("--json", json, "Print machine-readable lines (one JSON object each) instead of text; errors stay on stderr");
    to->add_flag("--no-color", no_color, "No colours, even on a terminal (so does a non-empty NO_COLOR)");
  };
  common(&app);

  auto* info = app.add_subcommand("info", "Show the service's configuration and the adapter's state");
  info->footer(Examples({"tethrin-cli info", "tethrin-cli info --json", "tethrin-cli --port 9200 info"}));

  double discover_seconds = 5;
  auto* discover = app.add_subcommand("discover", "Look for peripherals for a while and list each once");
  discover->add_option("--seconds", discover_seconds, "How long to look")->check(kSeconds)->capture_default_str();
  discover->footer(Examples({"tethrin-cli discover", "tethrin-cli discover --seconds 10 --json"}));

  // One variable serves each subcommand that takes a serial, which works because a single
  // subcommand is parsed per run.
  std::string serial;
  auto* connect = app.add_subcommand("connect", "Connect a peripheral and wait until it is ready");
  connect->add_option("serial", serial, "The peripheral's serial (12 hex digits)")->required()->check(kSerial);
  connect->footer(Examples({"tethrin-cli connect 1E0000000002"}));
  auto* disconnect = app.add_subcommand("disconnect", "Disconnect a peripheral");
  disconnect->add_option("serial", serial, "The peripheral's serial (12 hex digits)")->required()->check(kSerial);
  disconnect->footer(Examples({"tethrin-cli disconnect 1E0000000002"}));

  // Shared by scan and measure. Options that just one of them offers, such as --save or --svg for
  // scan, keep their initial value in a run of the other.
  ScanOptions options;
  std::string names_text;
  auto reading_options = [&](CLI::App* to) {
    to->add_option("serial", serial, "The lumeno's serial (12 hex digits)")->required()->check(kSerial);
    // Case is ignored, so D65 is accepted as well as d65.
    to->add_option("--illuminant", options.illuminant, "Illuminant of the Lab value")
        ->check(CLI::IsMember({"a", "b", "c", "f2", "f7", "f11", "d50", "d65"}, CLI::ignore_case))
        ->capture_default_str();
    to->add_option("--observer", options.observer, "Standard observer in degrees: 2 or 10 (2° and 10° work too)")
        ->check(kObserver)
        ->capture_default_str();
    // At most the 64 lines the service runs for one client at once: a longer burst would wait for
    // the first scans to finish, and the LED switched off between them would split it.
    to->add_option("--average", options.average, "Readings per sample, averaged, with their repeatability")
        ->check(kAverage)
        ->capture_default_str();
    // No validator is attached: the text travels in options to PlanReadings, which runs before the
    // connection and can still turn it into a usage error.
    to->add_option("--reference", options.reference,
                   "Compare with L,a,b, a file saved with --save, FILE.cgats:SAMPLE_NAME, or a CGATS chart whose "
                   "sample of the same name is each reading's standard");
    to->add_option("--tolerance", options.tolerance, "Largest difference that passes")
        ->check(kTolerance)
        ->capture_default_str();
    to->add_option("--metric", options.metric, "Colour difference: de00, de94 (graphic arts), cmc (2:1) or de76")
        ->check(CLI::IsMember({"de00", "de94", "cmc", "de76"}, CLI::ignore_case))
        ->capture_default_str();
    to->add_option("--csv", options.csv_path, "Append a row to this CSV file (a header first when it is new)");
    to->add_option("--cgats", options.cgats_path, "Create or add to this CGATS.17 file (Lab and spectral columns)");
    to->add_flag("--xyz", options.xyz, "Also print XYZ (always in --json)");
    to->add_flag("--lch", options.lch, "Also print L*C*h (always in --json)");
    // Scan and measure get the common options through this call. Calling common for them again
    // would make CLI11 throw, since an option name may be added just once to a subcommand.
    common(to);
  };

  auto* scan = app.add_subcommand(
      "scan",
      "Scan with a connected lumeno and show the colour and its spectrum.\n"
      "The swatch (terminal and SVG) is the sample's own colour: sRGB from its curve under D65,\n"
      "whatever illuminant the Lab value is given for; the hex beside it is the service's.");
  reading_options(scan);
  scan->add_option("--name", options.name, "The sample's name, for the files");
  scan->add_option("--save", options.save_path, "Save the reading (curve and conditions) to this JSON file");
  scan->add_option("--svg", options.svg_path, "Also write the swatch and spectrum to this SVG file");
  scan->footer(Examples({"tethrin-cli scan 1E0000000002", "tethrin-cli scan 1E0000000002 --illuminant d65 --observer 10 --svg s.svg",
                         "tethrin-cli scan 1E0000000002 --average 5 --name foliage --save foliage.json --cgats chart.cgats",
                         "tethrin-cli scan 1E0000000002 --reference 43.28,-13.21,21.94 --tolerance 1.5",
                         "tethrin-cli scan 1E0000000002 --reference chart.cgats --name foliage --metric cmc"}));

  auto* measure = app.add_subcommand(
      "measure", "A guided session: one named sample per Enter (r takes the last one again, q ends), then a table");
  reading_options(measure);
  // The list is kept as typed and split by SplitNames after the parse. Quotes are needed around
  // names with blanks, because the shell would otherwise split them into separate arguments.
  measure->add_option("--names", names_text,
                      "The samples' names, separated by commas (with --reference CHART: default its samples)");
  measure->footer(Examples({"tethrin-cli measure 1E0000000002 --names \"dark skin,light skin\" --cgats chart.cgats",
                            "tethrin-cli measure 1E0000000002 --reference standards.cgats --tolerance 2 --csv qc.csv",
                            "tethrin-cli measure 1E0000000002 --reference standards.cgats --names foliage,\"blue sky\""}));

  auto* calibrate = app.add_subcommand("calibrate", "Calibrate a lumeno on its white, green and blue tiles");
  calibrate->add_option("serial", serial, "The lumeno's serial (12 hex digits)")->required()->check(kSerial);
  calibrate->footer(Examples({"tethrin-cli calibrate 1E0000000002"}));
  common(calibrate);
  // These four have not had the common options yet; the other subcommands call common where they
  // are declared.
  for (auto* sub : {info, discover, connect, disconnect}) common(sub);

  bool reconnect = false;
  auto* watch = app.add_subcommand("watch", "Print every message of the service as it arrives");
  watch->add_flag("--reconnect", reconnect, "When the service goes away, connect again until it is back (Ctrl+C ends)");
  watch->footer(Examples({"tethrin-cli watch", "tethrin-cli watch --json > messages.jsonl", "tethrin-cli watch --reconnect"}));
  common(watch);

  std::string bundle_dir;
  auto* doctor = app.add_subcommand(
      "doctor", "Check what a scan needs and report the service's state, to send to support.\n"
                "Exit status 0 when everything is in place, 1 with the first thing to fix, 3 without a service.");
  // The folder stays an empty string when --bundle is not given, and is handed to RunDoctor either
  // way.
  doctor->add_option("--bundle", bundle_dir, "Also write the report, the diagnostics, the log and the last transcript "
                                             "into this folder");
  doctor->footer(Examples({"tethrin-cli doctor", "tethrin-cli doctor --bundle support/"}));
  common(doctor);

  // This comes before the parse, so a misspelt word such as "scna" is answered with the list of
  // subcommands. A line holding only options, such as --help, names none and goes on to CLI11.
  if (const auto named = NamedSubcommand(args);
      named && std::find(kSubcommands.begin(), kSubcommands.end(), *named) == kSubcommands.end()) {
    console.err << "Unknown subcommand \"" << *named << "\". The subcommands are " << SubcommandList()
                << "; tethrin-cli --help says more.\n";
    return kExitUsage;
  }

  std::vector<char*> argv;
  // The parser is given argv as mutable char pointers, so they point into a copy of the constant
  // args. The copy is complete before the first pointer is taken and must not grow afterwards:
  // moving its strings could leave the pointers dangling.
  std::vector<std::string> storage(args);
  for (auto& arg : storage) argv.push_back(arg.data());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    // CLI11 also reports --help and --version by throwing; exit prints the text and returns 0 for
    // them. Its various non-zero codes are folded into kExitUsage, so they cannot be confused with
    // this tool's own statuses.
    const int status = app.exit(error, console.out, console.err);
    return status == 0 ? kExitOk : kExitUsage;
  }

  // A port on the command line wins, since it is never 0. An empty variable counts as unset, and a
  // bad one is an error even though 9100 would be available.
  if (port == 0 && terminal.port_env && !terminal.port_env->empty()) {
    std::string text = *terminal.port_env;
    if (const auto why = kPort(text); !why.empty()) {
      console.err << "TETHRIN_PORT: " << why << ".\n";
      return kExitUsage;
    }
    port = std::stoi(text);
  }
  if (port == 0) port = 9100;

  Settings settings;
  // Rounding keeps a product that falls just short of a whole number from losing a millisecond, as
  // a plain cast would. 2.5 seconds become 2500 ms, and the limit in kSeconds caps the result at
  // 86,400,000.
  settings.timeout = std::chrono::milliseconds(static_cast<long long>(std::llround(timeout_seconds * 1000.0)));
  settings.json = json;
  // Colour follows the standard output, where the results go, and the spinner below follows the
  // error stream. Redirecting one therefore leaves the other as it was. Either the flag or the
  // environment is enough to turn colour off.
  settings.color = ChooseColorMode(terminal.out_is_terminal, no_color || terminal.no_color_env, terminal.colorterm);
  settings.spinner = terminal.err_is_terminal;
  // The plot's frame takes 5 cells on the left and its axis labels reach 8 past its right edge.
  if (terminal.columns) settings.plot_width = std::clamp(*terminal.columns - 9, 10, 60);

  // The doctor reports an unreachable service itself.
  if (*doctor) return RunDoctor(host, static_cast<std::uint16_t>(port), settings, console, bundle_dir);
  // What scan and measure were asked for is settled before the service is: a bad reference or an
  // output that cannot be written is a bad command line, and nothing gets scanned for it.
  std::optional<ReadingPlan> plan;
  // An App converts to true when it was parsed, which is how the chosen subcommand is found here
  // and below.
  if (*scan || *measure) {
    // The error stream is passed along because nothing is printed here when no plan comes back.
    // For scan the list of names is empty, as it has no --names option.
    plan = PlanReadings(console.err, options, measure->parsed(), SplitNames(names_text));
    if (!plan) return kExitUsage;
  }
  try {
    // The constructor connects and throws ServiceUnreachable on failure, so it has to stand inside
    // the try. The session is built on the client and must be declared after it, so that it is
    // destroyed first.
    ProtocolClient client(host, static_cast<std::uint16_t>(port), settings.timeout);
    Session session(client, settings, console, std::move(interrupted));
    if (*info) return RunInfo(session);
    if (*discover) {
      return RunDiscover(session,
                         std::chrono::milliseconds(static_cast<long long>(std::llround(discover_seconds * 1000.0))));
    }
    if (*connect) return RunConnect(session, serial);
    if (*disconnect) return RunDisconnect(session, serial);
    // Reading the plan is valid here and for measure: it was made under the same condition, and an
    // empty one has already returned.
    if (*scan) return RunScan(session, serial, options, *plan);
    if (*measure) return RunMeasure(session, serial, options, *plan);
    if (*calibrate) return RunCalibrate(session, serial);
    if (*watch) {
      // The lambda makes a new connection with the same host, port and timeout. It holds these by
      // reference, so it may be used only while RunWatch is running.
      Reconnect again{reconnect, [&] {
                        return std::make_unique<ProtocolClient>(host, static_cast<std::uint16_t>(port), settings.timeout);
                      }};
      return RunWatch(session, again);
    }
  } catch (const ServiceUnreachable& error) {
    // A failed send or an HTTP answer raises the same exception as a failed connect, so this can
    // also be reached after the session has begun. It has its own exit status, apart from an error
    // reply.
    console.err << "The tethrin-bridge service is not reachable at " << host << ':' << port << " (" << error.what()
                << ").\nIs it running? Start it with `tethrin-bridge` (or `tethrin-bridge -simulate` to try it "
                   "without hardware), or give its --host and --port.\n";
    return kExitUnreachable;
  } catch (const std::exception& error) {
    // A reply of an unexpected shape, for example from a different version of the service.
    console.err << "Unexpected: " << error.what() << '\n';
    return kExitErrorReply;
  }
  // Reached when a parsed subcommand has no branch above, so a new one needs its dispatch line as
  // well as its declaration.
  return kExitUsage;
}

}  // namespace bridge::cli
