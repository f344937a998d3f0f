/*
 * Carries out each subcommand as a conversation over one connection: a command is sent, its
 * request id kept, and Session::wait skips messages until one with that id, or an event that
 * settles the matter, is accepted. The outcome is then printed and turned into an exit status.
 * Session holds what the steps share: the current client, the settings, the streams and the
 * spinner's state. In JSON mode the service's own lines go to stdout, and readable text is left
 * out or moved to stderr. Calibration checks its preconditions before it scans, and watch may swap
 * the session's client while it runs.
 */
#include "cli/commands.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "cli/describe.h"
#include "cli/error_text.h"
#include "cli/measurement.h"
#include "cli/terminal.h"

namespace bridge::cli {
namespace {

using nlohmann::json;

// The g format drops trailing zeros: 15000 ms reads "15 s" and 1500 ms reads "1.5 s".
std::string Seconds(std::chrono::milliseconds duration) {
  return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
}

// Null parameters leave the key out altogether, so GETTETHRIN goes out without a "parameters"
// member. The request id is not set here; the client adds it on sending.
json Command(const char* name, json parameters = nullptr) {
  json command{{"command", name}};
  if (!parameters.is_null()) command["parameters"] = std::move(parameters);
  return command;
}

// "HH:MM:SS.mmm" in local time.
std::string ClockTime(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // to_time_t carries whole seconds only, so the fraction is taken apart here: a count ending in
  // 007 gives 7, which the format pads back to "007".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  return fmt::format("{:%H:%M:%S}.{:03d}", fmt::localtime(std::chrono::system_clock::to_time_t(now)), millis);
}

}  // namespace

// Neither the client nor the streams are owned, so they must outlive the session. The client is
// held by pointer because useClient replaces it. interrupted must be callable: it is called
// without a check for an empty function.
Session::Session(ProtocolClient& client, Settings settings, Console console, std::function<bool()> interrupted)
    : client_(&client), settings_(settings), console_(console), interrupted_(std::move(interrupted)) {}

std::ostream& Session::human() { return settings_.json ? console_.err : console_.out; }

void Session::emit(const Message& message) {
  if (!settings_.json) return;
  clearSpinner();  // both may share one terminal
  // The raw line is printed rather than the parsed JSON written out again, so it stays exactly as
  // the service sent it. The flush lets a program reading the pipe act on each message at once.
  console_.out << message.raw << '\n' << std::flush;
}

// Label and start time are set anew on each call, so the seconds shown count from this wait. The
// label is a member so that a match function can change it through setWaitLabel while the wait is
// still running.
WaitResult Session::wait(const std::function<bool(const Message&)>& match, const std::string& what,
                         std::optional<Clock::time_point> deadline, bool interruptible) {
  label_ = "waiting for " + what;
  wait_started_ = Clock::now();
  // Back to the clock's epoch, so that the limit on redrawing does not hold back the first frame
  // of this wait.
  last_frame_ = {};
  auto idle = [&] {
    drawSpinner();
    // A wait that is not interruptible never asks about Ctrl+C; only a match, the deadline or a
    // closed connection ends it.
    return interruptible && interrupted_();
  };
  // A deadline passed in replaces the configured timeout entirely; it does not shorten or extend
  // it.
  auto result = client_->waitFor(match, deadline.value_or(Clock::now() + settings_.timeout), idle);
  clearSpinner();
  return result;
}

void Session::drawSpinner() {
  if (!settings_.spinner) return;
  const auto now = Clock::now();
  // The idle callback also runs after each skipped line, so without this limit a burst of messages
  // would redraw the spinner for every one of them.
  if (now - last_frame_ < std::chrono::milliseconds(90)) return;
  last_frame_ = now;
  static constexpr std::array<const char*, 10> kFrames{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - wait_started_).count();
  // The carriage return and the erase sequence clear the line first, so a shorter label leaves no
  // tail of a longer one. The frame count runs on across waits and wraps by the modulo: count 12
  // shows frame 2.
  console_.err << "\r\x1b[K" << kFrames[static_cast<std::size_t>(frame_++) % kFrames.size()] << ' ' << label_ << "… "
               << elapsed << 's' << std::flush;
  spinner_shown_ = true;
}

void Session::clearSpinner() {
  // Nothing is written unless a frame is on screen, which keeps escape sequences out of an error
  // stream that never had a spinner.
  if (!spinner_shown_) return;
  console_.err << "\r\x1b[K" << std::flush;
  spinner_shown_ = false;
}

// Meant for a result without a message. A timeout shares status 1 with an error reply, while a
// closed connection gives 3. The timeout text quotes the configured limit, so it suits only waits
// that used the default deadline.
int Session::reportWaitFailure(const WaitResult& result, const std::string& what) {
  switch (result.status) {
    case WaitStatus::timed_out:
      console_.err << "No answer from the service within " << Seconds(settings_.timeout) << " while waiting for "
                   << what << " (--timeout sets the limit).\n";
      return kExitErrorReply;
    case WaitStatus::closed:
      console_.err << "The service closed the connection while we were waiting for " << what << ".\n";
      return kExitUnreachable;
    case WaitStatus::interrupted:
      console_.err << "Interrupted.\n";
      return kExitInterrupted;
    case WaitStatus::matched:
      // Not a failure, so it falls out to the kExitOk below. Naming it instead of using a default
      // lets the compiler point out a status added later.
      break;
  }
  return kExitOk;
}

// Emits the message itself, so in JSON mode the service's line reaches stdout while the
// explanation goes to stderr. The result is 1 whatever the error code.
int Session::reportError(const std::string& context, const Message& message) {
  emit(message);
  console_.err << context << ": " << DescribeError(message.errorCode()) << '\n';
  return kExitErrorReply;
}

int RunInfo(Session& session) {
  // Sends one command and waits for the reply with its id, so the second question is asked only
  // after the first has been answered.
  auto ask = [&](const char* name) {
    const std::string id = session.client().send(Command(name));
    return session.wait([&](const Message& m) { return m.id() == id; }, std::string("the ") + name + " reply");
  };
  const auto configuration = ask("GETCONFIGURATION");
  if (!configuration.message) return session.reportWaitFailure(configuration, "the configuration");
  if (configuration.message->failed()) return session.reportError("Could not read the configuration", *configuration.message);
  const auto tethrin = ask("GETTETHRIN");
  if (!tethrin.message) return session.reportWaitFailure(tethrin, "the adapter's state");
  if (tethrin.message->failed()) return session.reportError("Could not read the adapter's state", *tethrin.message);

  // Printing starts only once both replies are in and good, so a failure of the second leaves no
  // half summary behind.
  session.emit(*configuration.message);
  session.emit(*tethrin.message);
  if (!session.settings().json) {
    for (const auto& line : DescribeConfiguration(configuration.message->payload())) session.human() << line << '\n';
    for (const auto& line : DescribeTethrin(tethrin.message->payload())) session.human() << line << '\n';
    const auto& payload = tethrin.message->payload();
    // value() throws on anything but an object, hence the test before it. A missing status reads
    // as empty and so counts as not connected.
    if (payload.is_object() && payload.value("status", std::string()) != "connected") {
      session.human() << '\n' << MissingAdapterAdvice();
    }
  }
  return kExitOk;
}

// Three waits in a row: for the start reply, for the listening time, and for the stop reply. Once
// the start is accepted, only a closed connection skips the stop command.
int RunDiscover(Session& session, std::chrono::milliseconds duration) {
  struct Found {
    std::string type;
    long long rssi = 0;
  };
  // The map sorts by serial, so this list keeps the order in which peripherals were first seen,
  // for the printed table.
  std::vector<std::string> order;
  std::map<std::string, Found> found;
  // Discovery reports may arrive before the command's own reply, so every wait records them.
  auto record = [&](const Message& m) {
    if (m.event() != "DiscoveredPeripheral" || m.serial().empty()) return;
    const auto& p = m.payload();
    Found entry{p.value("device_type", std::string("?")), p.value("rssi", 0LL)};
    // emplace succeeds only for a new serial. A peripheral reported at -70 and later at -52 is
    // emitted once, with its first message, while the table shows the later -52.
    if (found.emplace(m.serial(), entry).second) {
      order.push_back(m.serial());
      session.emit(m);
    } else {
      found[m.serial()] = entry;
    }
    // Session::wait puts "waiting for " in front only when it starts, so a label set during the
    // wait has to bring those words itself.
    session.setWaitLabel(fmt::format("waiting for peripherals, {} found", found.size()));
  };

  const std::string start_id = session.client().send(Command("STARTBLUETOOTHDISCOVERY"));
  const auto started = session.wait(
      [&](const Message& m) {
        record(m);
        return m.id() == start_id;
      },
      "discovery to start", std::nullopt, false);  // once asked, discovery must be stopped again
  if (!started.message) return session.reportWaitFailure(started, "discovery to start");
  if (started.message->failed()) {
    // The status is kept so that the advice can follow the error line instead of coming before it.
    const int status = session.reportError("Could not start discovery", *started.message);
    if (started.message->errorCode() == "serial port closed") session.console().err << MissingAdapterAdvice();
    return status;
  }
  session.emit(*started.message);

  // Runs for the whole time (or until Ctrl+C); a timeout is the normal end here.
  const auto until = Clock::now() + duration;
  // The match never accepts, so each message is recorded and skipped until time runs out. The
  // label starts from the present count because reports may have come in during the start wait:
  // two found gives "waiting for peripherals, 2 found".
  const auto listening = session.wait(
      [&](const Message& m) {
        record(m);
        return false;
      },
      fmt::format("peripherals, {} found", found.size()), until);
  // The deadline and Ctrl+C both go on to the stop command. On a closed connection that send would
  // throw, so this case leaves here.
  if (listening.status == WaitStatus::closed) return session.reportWaitFailure(listening, "peripherals");

  // Stopping must happen even after Ctrl+C, so this wait does not listen to it.
  const std::string stop_id = session.client().send(Command("STOPBLUETOOTHDISCOVERY"));
  const auto stopped = session.wait(
      [&](const Message& m) {
        record(m);
        return m.id() == stop_id;
      },
      "discovery to stop", std::nullopt, false);
  if (!stopped.message) return session.reportWaitFailure(stopped, "discovery to stop");
  session.emit(*stopped.message);

  // Reached after Ctrl+C too: what was found so far is listed, and the exit status depends on the
  // stop reply alone.
  if (!session.settings().json) {
    auto& out = session.human();
    if (order.empty()) {
      out << "No peripherals found.\n";
    } else {
      out << "Found " << order.size() << (order.size() == 1 ? " peripheral:\n" : " peripherals:\n");
      for (const auto& serial : order) {
        const auto& entry = found[serial];
        // The widths line up the columns: -52 is padded to four characters. Longer text widens its
        // column and is not cut.
        out << fmt::format("  {:<9} {:<14} {:>4} dBm\n", entry.type, serial, entry.rssi);
      }
    }
  }
  if (stopped.message->failed()) return session.reportError("Could not stop discovery", *stopped.message);
  return kExitOk;
}

// The command carries the serial as typed, while the upper-cased copy is for comparing with
// Message::serial(). Success is the DeviceConnected message; a plain reply to CONNECT only says
// that the attempt has begun.
int RunConnect(Session& session, const std::string& serial_text) {
  const std::string serial = UpperSerial(serial_text);
  const std::string id = session.client().send(Command("CONNECT", {{"serial", serial_text}}));
  const auto outcome = session.wait(
      [&](const Message& m) {
        const auto event = m.event();
        // Our own reply is judged first, because a DeviceConnected message may carry our id and
        // must then end the wait whatever its payload.
        if (m.id() == id) {
          // A failure, or (for a peripheral connected already) the DeviceConnected record.
          if (m.failed() || event == "DeviceConnected") return true;
          session.emit(m);  // accepted; the connection itself follows
          session.setWaitLabel("connecting " + serial);
          return false;
        }
        // A failed DeviceConnected without an object as payload names no peripheral, so it is
        // taken as the end of our attempt. One that names another serial is skipped.
        if (event == "DeviceConnected") return m.serial() == serial || (m.failed() && !m.payload().is_object());
        // A link that drops during the attempt ends the wait at once instead of at the timeout.
        return event == "DeviceDisconnected" && m.serial() == serial;
      },
      "the connection to " + serial);
  if (!outcome.message) return session.reportWaitFailure(outcome, "the connection to " + serial);
  const Message& m = *outcome.message;
  if (m.failed()) {
    const int status = session.reportError("Could not connect " + serial, m);
    if (m.errorCode() == "serial port closed") session.console().err << MissingAdapterAdvice();
    return status;
  }
  session.emit(m);
  if (!session.settings().json) session.human() << "Connected: " << DescribePeripheral(m.payload()) << '\n';
  return kExitOk;
}

int RunDisconnect(Session& session, const std::string& serial_text) {
  const std::string serial = UpperSerial(serial_text);
  const std::string id = session.client().send(Command("DISCONNECT", {{"serial", serial_text}}));
  // The reply is found by id, the event by serial. The event therefore counts whatever caused the
  // disconnection, including another client's request.
  const auto outcome = session.wait(
      [&](const Message& m) { return m.id() == id || (m.event() == "DeviceDisconnected" && m.serial() == serial); },
      "the disconnection of " + serial);
  if (!outcome.message) return session.reportWaitFailure(outcome, "the disconnection of " + serial);
  const Message& m = *outcome.message;
  // DISCONNECT is answered only when it fails; a requested disconnection ends the link with
  // ek-connection-lost: that is the success case.
  if (m.id() == id) return session.reportError("Could not disconnect " + serial, m);
  session.emit(m);
  if (!session.settings().json) session.human() << "Disconnected " << serial << ".\n";
  return kExitOk;
}

// The count is raised to at least 1 before the cast, so a negative one cannot turn into a huge
// size and the result is never empty. A count of 3 sends three equal SCAN lines, each with its own
// id.
std::vector<std::string> SendScans(Session& session, const std::string& serial_text, const json& lab, int count) {
  json parameters{{"serial", serial_text}};
  if (!lab.is_null()) parameters["lab"] = lab;
  return session.client().sendAll(
      std::vector<json>(static_cast<std::size_t>(std::max(count, 1)), Command("SCAN", parameters)));
}

WaitResult RequestScan(Session& session, const std::string& serial_text, const json& lab) {
  // front() relies on SendScans returning at least one id.
  const std::string id = SendScans(session, serial_text, lab, 1).front();
  return session.wait([&](const Message& m) { return m.id() == id; }, "the scan of " + UpperSerial(serial_text));
}

namespace {

// What a calibration needs, asked before anyone places a tile: a tethrin, and a device package
// for the serial (only a lumeno has one).
std::optional<int> RefuseUncalibratable(Session& session, const std::string& serial) {
  // An empty result lets the calibration go on; a value is the exit status to stop with.
  const std::string tethrin_id = session.client().send(Command("GETTETHRIN"));
  const auto tethrin = session.wait([&](const Message& m) { return m.id() == tethrin_id; }, "the adapter's state");
  if (!tethrin.message) return session.reportWaitFailure(tethrin, "the adapter's state");
  // Only a payload that is an object can refuse here. With any other reply the check moves on to
  // the configuration.
  if (tethrin.message->payload().is_object() &&
      tethrin.message->payload().value("status", std::string()) != "connected") {
    session.console().err << serial << " cannot be calibrated now: no tethrin adapter is plugged in.\n"
                          << MissingAdapterAdvice();
    return kExitErrorReply;
  }
  const std::string id = session.client().send(Command("GETCONFIGURATION"));
  const auto reply = session.wait([&](const Message& m) { return m.id() == id; }, "the configuration");
  if (!reply.message) return session.reportWaitFailure(reply, "the configuration");
  if (reply.message->failed()) return std::nullopt;  // the calibration's own reply will say more
  // Both branches produce a temporary, which the const reference keeps alive for the loop. A
  // missing list becomes an empty one and ends in the refusal below.
  const auto& serials = reply.message->payload().is_object() ? reply.message->payload().value("serials", json::array())
                                                             : json::array();
  for (const auto& s : serials) {
    // Both sides must be upper-cased: the caller has done so for its serial, and the listed one is
    // converted here. The type test comes first because get throws on a value that is not a
    // string.
    if (s.is_string() && UpperSerial(s.get<std::string>()) == serial) return std::nullopt;
  }
  session.console().err << serial << " cannot be calibrated: the service has no device package for it. Only a "
                        << "lumeno with its package is calibrated; a chromell or calorin needs no calibration.\n";
  return kExitErrorReply;
}

int Cancelled(Session& session) {
  // The text holds only before SETCALIBRATION has been sent, so this must not be called after that
  // point.
  session.console().err << "Calibration cancelled; nothing was changed.\n";
  return kExitCancelled;
}

// One line from the keyboard; nothing when the input ended. Ctrl+C there ends the process.
std::optional<std::string> Answer(Session& session) {
  std::string line;
  // Must exist before getline, which blocks and so cannot poll the session for Ctrl+C as the waits
  // do.
  ExitOnInterrupt at_the_keyboard;
  // Enter alone gives an empty string, which is an answer; only the end of the input gives
  // nothing. A last line without a newline still counts.
  if (!std::getline(session.console().in, line)) return std::nullopt;
  return line;
}

}  // namespace

namespace {

// Each tile the service compared: its ΔE00 from the reference against the limit, the failing one
// last.
void PrintTileChecks(std::ostream& out, const json& payload) {
  if (!payload.is_object()) return;
  const json checks = payload.value("tile_checks", json::array());
  if (!checks.is_array()) return;
  for (const auto& c : checks) {
    // An entry without a numeric difference is left out, because there would be nothing to
    // compare. A difference of 0.84 against a limit of 1 prints as "0.84  limit 1.0"; a missing
    // "passed" reads as FAILED.
    if (!c.is_object() || !c.value("delta_e00", json()).is_number()) continue;
    out << fmt::format("  {:<5} tile  ΔE00 {:5.2f}  limit {:.1f}  {}\n", c.value("tile", std::string("?")),
                       c.value("delta_e00", 0.0), c.value("limit", 0.0),
                       c.value("passed", false) ? "passed" : "FAILED");
  }
}

}  // namespace

// Scans the three tiles in turn, keeping their sense values here, and sends them in one
// SETCALIBRATION at the end. Stopping earlier therefore leaves the service with scans only.
int RunCalibrate(Session& session, const std::string& serial_text) {
  const std::string serial = UpperSerial(serial_text);
  if (const auto refused = RefuseUncalibratable(session, serial)) return *refused;
  static constexpr std::array<const char*, 3> kTiles{"white", "green", "blue"};
  // The tiles are read under the conditions the service judges them by.
  const json conditions{{"illuminant", "d65"}, {"observer", "10°"}};
  // Runs parallel to kTiles: index 0 is white, 1 green, 2 blue. The command below picks the values
  // by these positions.
  std::array<json, 3> sense_values;
  auto& out = session.human();
  out << "Calibrating " << serial << " with its white, green and blue reference tiles.\n"
      << "The service compares each tile with its reference under D65, 10°: the white tile within 6.0 ΔE00,\n"
      << "then green and blue, corrected by the white tile, within 1.0 ΔE00 each.\n";
  std::size_t i = 0;
  // The index moves on only when a reading is accepted, so a repeated tile starts again from its
  // "Place the lumeno" prompt.
  while (i < kTiles.size()) {
    out << "Place the lumeno on the " << kTiles[i] << " tile and press Enter… " << std::flush;
    const auto line = Answer(session);
    if (!line) {
      out << '\n';
      return Cancelled(session);
    }
    // Only an exact "q" stops; any other line, empty or not, starts the scan.
    if (*line == "q") return Cancelled(session);
    const std::string what = std::string("the scan of the ") + kTiles[i] + " tile";
    const auto result = RequestScan(session, serial_text, conditions);
    if (!result.message) return session.reportWaitFailure(result, what);
    const Message& m = *result.message;
    if (m.failed()) return session.reportError(std::string("The ") + kTiles[i] + " tile scan failed", m);
    session.emit(m);
    const json values = m.payload().is_object() ? m.payload().value("sense_values", json()) : json();
    // Missing values arrive here as null and are refused with empty ones, so the final command
    // never carries a tile without data.
    if (!values.is_array() || values.empty()) {
      session.console().err << "The " << kTiles[i] << " tile scan carried no sense values.\n";
      return kExitErrorReply;
    }
    // Stored before the look of the tile is judged. Scanning it again overwrites the same slot, so
    // only the last reading is sent.
    sense_values[i] = values;
    const auto scan = ScanFromPayload(m.payload());
    out << "  scanned: " << (scan ? scan->hex + "  " + LabText(*scan) : std::string("ok")) << '\n';
    // A reading that ScanFromPayload cannot use skips this question and is accepted, since its
    // sense values are all the calibration needs.
    if (scan && !LooksLikeTile(kTiles[i], LabOf(*scan))) {
      // Said now rather than after all three tiles, when the service's check would fail.
      out << "  That does not look like the " << kTiles[i] << " tile (it should read " << TileLook(kTiles[i]) << ").\n"
          << "  Enter scans the " << kTiles[i] << " tile again, c goes on with this reading, q stops… " << std::flush;
      const auto answer = Answer(session);
      if (!answer || *answer == "q") {
        out << '\n';
        return Cancelled(session);
      }
      // Anything but "c" or "q" repeats the tile, so a mistyped answer does not accept a doubtful
      // reading.
      if (*answer != "c") continue;  // the same tile again
    }
    ++i;
  }

  // The illuminant and observer must stay the same as in the scan conditions above, under which
  // the tiles were read.
  const std::string id = session.client().send(Command("SETCALIBRATION", {{"serial", serial_text},
                                                   {"sample_scans",
                                                    {{"white_sense_values", sense_values[0]},
                                                     {"green_sense_values", sense_values[1]},
                                                     {"blue_sense_values", sense_values[2]}}},
                                                   {"illuminant", "d65"},
                                                   {"observer", "10°"}}));
  const auto outcome = session.wait([&](const Message& m) { return m.id() == id; }, "the calibration result");
  if (!outcome.message) return session.reportWaitFailure(outcome, "the calibration result");
  const Message& m = *outcome.message;
  // Emitted for success and failure alike. The failure texts below are written directly because
  // reportError would emit the message a second time.
  session.emit(m);
  PrintTileChecks(out, m.payload());
  if (!m.failed()) {
    out << "Calibration passed: " << serial << " is calibrated.\n";
    return kExitOk;
  }
  const std::string code = m.errorCode();
  // Three codes name the tile that failed; ek-failed-green-verification gives "green". Any other
  // code leaves the pointer null and gets the general text.
  const char* tile = code == "ek-failed-white-tile-calibration" ? "white"
                     : code == "ek-failed-green-verification"   ? "green"
                     : code == "ek-failed-blue-verification"    ? "blue"
                                                                : nullptr;
  if (tile != nullptr) {
    session.console().err << "Calibration FAILED at the " << tile << " tile: " << ExplainError(code) << " (" << code
                          << "). Nothing was changed.\n";
  } else {
    session.console().err << "Calibration FAILED: " << DescribeError(code) << ". Nothing was changed.\n";
  }
  return kExitErrorReply;
}

namespace {

// Connects again, once a second at first and then every 5 s, until the service answers or Ctrl+C.
std::unique_ptr<ProtocolClient> Reconnected(Session& session, const Reconnect& reconnect) {
  auto& err = session.console().err;
  err << "The service closed the connection; connecting again (Ctrl+C ends)…\n" << std::flush;
  auto pause = std::chrono::seconds(1);
  for (;;) {
    const auto until = Clock::now() + pause;
    // The pause is cut into slices of 100 ms so that Ctrl+C is noticed quickly. It also comes
    // before the first attempt. Null is returned only from here.
    while (Clock::now() < until) {
      if (session.interrupted()) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    try {
      // Only ServiceUnreachable leads to another attempt; any other exception leaves the function.
      // connect must be set whenever reconnecting is enabled.
      auto client = reconnect.connect();
      err << "Connected again.\n" << std::flush;
      return client;
    } catch (const ServiceUnreachable&) {
      // The pauses run 1, 2, 4 and then 5 s, as 4 doubled is capped at 5.
      pause = std::min(pause * 2, std::chrono::seconds(5));
    }
  }
}

}  // namespace

int RunWatch(Session& session, const Reconnect& reconnect) {
  // The banner is for the person at the terminal: a pipe or file gets the messages alone.
  if (!session.settings().json) session.console().err << "Watching every message of the service; Ctrl+C ends.\n" << std::flush;
  // Owns the connection made after a loss, while the session only points to it, so it lives
  // outside the loop. It is destroyed on return, after which the session's client must not be used
  // if a reconnection took place.
  std::unique_ptr<ProtocolClient> replacement;
  for (;;) {
    // A day-long deadline, renewed: watch only ends on Ctrl+C or when the service goes away.
    const auto result = session.client().next(Clock::now() + std::chrono::hours(24), [&] { return session.interrupted(); });
    switch (result.status) {
      case WaitStatus::matched:
        if (session.settings().json) {
          session.emit(*result.message);
        } else {
          session.console().out << WatchLine(*result.message, ClockTime(std::chrono::system_clock::now())) << '\n'
                                << std::flush;
        }
        break;
      // A whole day without a message is no failure: the loop starts over with a new deadline.
      case WaitStatus::timed_out:
        break;
      case WaitStatus::interrupted:
        session.console().err << '\n';  // the prompt would otherwise follow the echoed ^C
        // Ctrl+C is the normal way to end a watch, so the status is 0 here and not
        // kExitInterrupted.
        return kExitOk;
      case WaitStatus::closed:
        if (!reconnect.enabled) {
          session.console().err << "The service closed the connection.\n";
          return kExitUnreachable;
        }
        // The assignment destroys the previous replacement, to which the session may still point.
        // Nothing may use the session's client until useClient below has set the new one.
        replacement = Reconnected(session, reconnect);
        if (!replacement) {
          session.console().err << '\n';
          return kExitOk;
        }
        session.useClient(*replacement);
        break;
    }
  }
}

}  // namespace bridge::cli
