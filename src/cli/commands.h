// The subcommands of tethrin-cli. Each talks to the service through a Session and returns the
// process exit status; the streams and the terminal facts come from outside so the commands run
// unchanged in tests against a real service.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/client.h"
#include "cli/measurement.h"
#include "cli/render.h"
#include "cli/sample_files.h"

namespace bridge::cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitErrorReply = 1,  // the service answered with an error, or did not answer in time
  kExitUsage = 2,
  kExitUnreachable = 3,  // no service, or it went away
  kExitOutOfTolerance = 4,  // a reading is further from its reference than the tolerance
  kExitCancelled = 5,  // the user (or the end of the input) stopped it before it was done
  kExitInterrupted = 130,
};

struct Console {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
};

struct Settings {
  std::chrono::milliseconds timeout{15000};
  bool json = false;              // print the service's own lines instead of readable text
  ColorMode color = ColorMode::none;
  bool spinner = false;           // animate waiting on the error stream (a terminal)
  int plot_width = 60;            // character cells of the spectrum plot
};

class Session {
 public:
  Session(ProtocolClient& client, Settings settings, Console console,
          std::function<bool()> interrupted = [] { return false; });

  ProtocolClient& client() { return *client_; }
  // Talks to the service through another connection from now on (watch, after a reconnection).
  void useClient(ProtocolClient& client) { client_ = &client; }
  const Settings& settings() const { return settings_; }
  Console& console() { return console_; }

  // Waits for a message accepted by `match`, with the spinner labelled `what` ("the scan"), until
  // the timeout; an interruptible wait also ends on Ctrl+C.
  WaitResult wait(const std::function<bool(const Message&)>& match, const std::string& what,
                  std::optional<Clock::time_point> deadline = std::nullopt, bool interruptible = true);

  // Updates the spinner's label while a wait runs (discovery's live count).
  void setWaitLabel(std::string label) { label_ = std::move(label); }

  // Readable text for people: stdout normally, stderr in --json mode so stdout stays machine-readable.
  std::ostream& human();
  // A service line as it came, in --json mode only.
  void emit(const Message& message);

  // Reports a wait that did not match and returns the exit status for it.
  int reportWaitFailure(const WaitResult& result, const std::string& what);
  // Reports an error reply ("Could not connect 1E0000000002: ek-…: explanation") and returns 1.
  int reportError(const std::string& context, const Message& message);

  bool interrupted() const { return interrupted_(); }

 private:
  void drawSpinner();
  void clearSpinner();

  ProtocolClient* client_;
  Settings settings_;
  Console console_;
  std::function<bool()> interrupted_;
  std::string label_;
  int frame_ = 0;
  bool spinner_shown_ = false;
  Clock::time_point wait_started_{};
  Clock::time_point last_frame_{};
};

int RunInfo(Session& session);
int RunDiscover(Session& session, std::chrono::milliseconds duration);
int RunConnect(Session& session, const std::string& serial);
int RunDisconnect(Session& session, const std::string& serial);
// What scan and measure take from the command line.
struct ScanOptions {
  std::string illuminant = "d50";
  std::string observer = "2";
  std::string svg_path;
  int average = 1;             // readings per sample
  std::string reference;       // empty: none
  double tolerance = 1.0;
  std::string metric = "de00";
  std::string save_path, csv_path, cgats_path;
  std::string name;            // the sample's name
  bool xyz = false, lch = false;  // also print XYZ / LCh in text
};

// Sends `count` SCAN lines (with `lab` as their "lab" parameter unless null) in one write, without
// waiting for their replies; their request ids, in order.
std::vector<std::string> SendScans(Session& session, const std::string& serial, const nlohmann::json& lab, int count);
// Sends SCAN (with `lab` as its "lab" parameter unless null) and waits for its reply.
WaitResult RequestScan(Session& session, const std::string& serial, const nlohmann::json& lab);

// What scan and measure judge by and read, settled before the service is asked anything.
struct ReadingPlan {
  Metric metric = Metric::de00;
  std::optional<Reference> reference;   // one standard for every reading
  std::optional<ReferenceChart> chart;  // or each reading's own: the chart's sample of its name
  std::vector<std::string> names;       // measure: the samples, in turn
  const Reference* referenceFor(const std::string& name) const;
};
// The command line of scan (measure false) or measure checked before anything is scanned: the
// metric, the reference (a chart must hold the samples named: --name for scan; for measure
// `names`, or all of its own samples when none are given) and every output file (writable; a CSV
// or CGATS file to add to must fit these readings). Nothing, after saying why on `err`, when
// the command line cannot work: exit status 2.
std::optional<ReadingPlan> PlanReadings(std::ostream& err, const ScanOptions& options, bool measure,
                                        std::vector<std::string> names);

// One reading, averaged over options.average scans, with the repeatability, the reference check
// and the files asked for. Exit status 4 when the reference check fails.
int RunScan(Session& session, const std::string& serial, const ScanOptions& options, const ReadingPlan& plan);
// A guided session over plan.names: one reading per Enter, "r" takes the last one again, "q"
// ends; a table at the end and the readings written to options.cgats_path (and csv). Exit
// status 5 when nothing was read or the input ended before every sample was.
int RunMeasure(Session& session, const std::string& serial, const ScanOptions& options, const ReadingPlan& plan);
// Exit status 5 when cancelled before the service was asked to check the tiles.
int RunCalibrate(Session& session, const std::string& serial);

// Where watch finds the service again after it went away.
struct Reconnect {
  bool enabled = false;
  std::function<std::unique_ptr<ProtocolClient>()> connect;  // throws ServiceUnreachable
};
// Runs until interrupted or, unless it reconnects, the service goes away.
int RunWatch(Session& session, const Reconnect& reconnect = {});

}  // namespace bridge::cli
