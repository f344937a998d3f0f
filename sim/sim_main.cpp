// tethrin-sim: a simulated tethrin on a pseudo-terminal, driven from stdin.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>

#include "sim/demo.h"
#include "sim/demo_walk.h"
#include "sim/pty_link.h"
#include "sim/replay.h"
#include "sim/sensor_model.h"
#include "sim/simulator.h"

namespace {

// Filled in by parseArgs. A non-empty replay sends main down the replay path, where only link and
// speed are read as well.
struct Args {
  std::string link;
  bool pace = false;
  bool demo = true;
  bridge::sim::SensorRealism sensor;
  std::string replay;   // a transcript whose adapter side is played instead of the simulation
  double speed = 1.0;   // of the replay; 0: no pauses
};

constexpr const char* kUsage =
    "usage: tethrin-sim [-link PATH] [-pace] [-peripherals default|none]\n"
    "                   [-noise LEVEL] [-seed N] [-drift FRACTION] [-sensor SETTINGS]\n"
    "       tethrin-sim -replay TRANSCRIPT [-link PATH] [-speed FACTOR]\n"
    "                   plays the adapter's side of a -record transcript (FACTOR 0: no pauses)\n";

// Returns false on the first argument it can't use, and main then prints the usage and exits with
// 2. A repeated option overwrites the earlier value.
bool parseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Drops one dash, so "--link" is compared as "-link".
    if (a.starts_with("--")) a.erase(0, 1);
    // An option without its value fails the i + 1 < argc test, matches no later branch and ends in
    // the final else as an error.
    if (a == "-link" && i + 1 < argc) {
      args.link = argv[++i];
    } else if (a == "-replay" && i + 1 < argc) {
      args.replay = argv[++i];
    } else if (a == "-speed" && i + 1 < argc) {
      char* end = nullptr;
      args.speed = std::strtod(argv[++i], &end);
      // The end pointer rejects trailing text such as "1.5x". Writing !(speed >= 0) instead of
      // speed < 0 also turns away NaN, for which every comparison is false.
      if (end == nullptr || *end != '\0' || !(args.speed >= 0) || args.speed > 1e6) return false;
    } else if (a == "-pace") {
      args.pace = true;
    } else if ((a == "-noise" || a == "-seed" || a == "-drift") && i + 1 < argc) {
      // Rewrites the option as a setting, so "-noise 0.5" becomes "noise=0.5" and goes through the
      // same parser as -sensor. A returned error counts as true here.
      if (ApplyRealismSettings(a.substr(1) + "=" + argv[++i], args.sensor)) return false;
    } else if (a == "-sensor" && i + 1 < argc) {
      if (ApplyRealismSettings(argv[++i], args.sensor)) return false;
    } else if (a == "-peripherals" && i + 1 < argc) {
      const std::string set = argv[++i];
      if (set != "default" && set != "none") return false;
      args.demo = set == "default";
    } else {
      return false;
    }
  }
  return true;
}

void help() {
  std::cout << "commands: unplug | replug | press <serial> | drop <serial> [code] | delay <ms> |\n"
               "          advertise <serial> on|off | silent on|off | links |\n"
               "          place <serial> <sample> | samples | walk <serial> |\n"
               "          sensor <serial> [noise=X seed=N drift=X drift-time=S ageing=X | off] |\n"
               "          calibration <serial> empty|missing|present | quit\n";
}

// "sensor <serial> [settings]": changes the lumeno's sensor settings, then prints them.
bool sensorControl(bridge::sim::Simulator& sim, const std::string& serial, const std::string& settings) {
  // Stays false when the serial is unknown, the peripheral has no sensor or the settings are
  // refused, and control then prints "failed".
  bool ok = false;
  // The callback runs with the tethrin's mutex held, so it must not call Tethrin methods that take
  // the lock themselves.
  sim.tethrin().withPeripheral(serial, [&](bridge::sim::Peripheral& p) {
    if (!p.sensor()) return;
    // Works on a copy, so settings refused halfway leave the sensor as it was; setRealism puts the
    // whole set in place.
    auto realism = p.sensor()->realism();
    if (auto err = ApplyRealismSettings(settings, realism)) {
      std::cout << err.text() << "\n";
      return;
    }
    p.sensor()->setRealism(realism);
    std::cout << "noise=" << realism.noise << " seed=" << realism.seed << " drift=" << realism.drift
              << " drift-time=" << std::chrono::duration<double>(realism.driftTime).count()
              << " ageing=" << realism.ageing << "\n";
    ok = true;
  });
  return ok;
}

// Runs one control line; false ends the program.
bool control(bridge::sim::Simulator& sim, const std::string& line) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd >> a >> b;
  // Branches that can't fail leave this true, so they report "ok".
  bool ok = true;
  if (cmd == "quit" || cmd == "exit") return false;
  if (cmd == "unplug") {
    sim.unplug();
  } else if (cmd == "replug") {
    auto err = sim.replug();
    ok = err.ok();
    // The link is opened anew, so the path is printed again; std::endl flushes it at once to a
    // program reading through a pipe.
    if (ok) std::cout << sim.path() << std::endl;
  } else if (cmd == "press") {
    ok = sim.pressButton(a);
  } else if (cmd == "drop") {
    ok = sim.dropLink(a, b.empty() ? "0208" : b);
  } else if (cmd == "advertise") {
    // Anything but "off" turns advertising on, a missing word included. For "silent" it is the
    // other way round: anything but "on" turns it off.
    ok = sim.setAdvertising(a, b != "off");
  } else if (cmd == "silent") {
    sim.setSilent(a == "on");
  } else if (cmd == "delay") {
    char* end = nullptr;
    const long ms = std::strtol(a.c_str(), &end, 10);
    // Accepts 0 to 600000 ms, ten minutes. "250" passes, while "250ms" stops at the 'm' and fails.
    ok = !a.empty() && *end == '\0' && ms >= 0 && ms <= 600000;
    if (ok) sim.setReplyDelay(std::chrono::milliseconds(ms));
  } else if (cmd == "place") {
    // The sample's name may hold blanks ("dark skin"): it is the rest of the line.
    std::string sample;
    std::getline(in >> std::ws, sample);
    // The first word of the name is already in b: for "dark skin", b is "dark" and the rest is
    // "skin", so the two are joined with a blank again.
    ok = bridge::sim::PlaceSample(sim.tethrin(), a, b + (sample.empty() ? "" : " " + sample));
  } else if (cmd == "sensor") {
    std::string settings;
    std::getline(in >> std::ws, settings);
    ok = sensorControl(sim, a, b + (settings.empty() ? "" : " " + settings));
  } else if (cmd == "walk") {
    // The walk takes a serial and nothing more, so a further word makes it fail.
    ok = b.empty() && bridge::sim::StartDemoWalk(sim.tethrin(), a);
  } else if (cmd == "calibration") {
    if (b == "empty") {
      ok = sim.tethrin().clearStoredCalibration(a);
    } else if (b == "missing" || b == "present") {
      ok = sim.tethrin().setCalibrationCharacteristic(a, b == "present");
    } else {
      ok = false;
    }
  } else if (cmd == "samples") {
    for (const auto& name : bridge::sim::SampleNames()) std::cout << name << "\n";
  } else if (cmd == "links") {
    for (const auto& [handle, serial] : sim.tethrin().links()) {
      // The handle is a one-byte integer, which the stream would print as a character without the
      // cast.
      std::cout << static_cast<int>(handle) << " " << serial << "\n";
    }
  } else if (!cmd.empty()) {
    // An unknown command shows the help and returns early, so neither "ok" nor "failed" follows.
    help();
    return true;
  }
  if (!cmd.empty()) std::cout << (ok ? "ok" : "failed") << std::endl;
  return true;
}

}  // namespace

// -replay: the transcript's adapter side on the pty until "quit" (an ended stdin keeps it playing:
// it may run in the background while a service talks to it).
int replay(const Args& args) {
  // The script is loaded in full before the link is opened, so an unreadable or malformed
  // transcript ends with exit code 1 and no pty.
  std::ifstream in(args.replay);
  if (!in) {
    std::cerr << "tethrin-sim: cannot read " << args.replay << "\n";
    return 1;
  }
  auto script = bridge::sim::LoadReplayScript(in);
  if (!script.ok()) {
    std::cerr << "tethrin-sim: " << args.replay << ": " << script.error().text() << "\n";
    return 1;
  }
  // Declared before player, so it is destroyed after it and the callback's reference stays valid
  // for the player's whole life.
  std::mutex out_mu;
  bridge::sim::Replay player(std::move(script).value(), bridge::sim::PtyLink::Opener(args.link), args.speed,
                             [&out_mu](const std::string& line) {
                               std::lock_guard lock(out_mu);
                               std::cout << "replay: " << line << std::endl;
                             });
  if (auto err = player.start()) {
    std::cerr << "tethrin-sim: " << err.text() << "\n";
    return 1;
  }
  {
    // The callback may already be printing once start has returned, so the path is written under
    // the same lock to keep lines whole.
    std::lock_guard lock(out_mu);
    std::cout << player.path() << std::endl;
  }
  std::string line;
  // Lines other than "quit" and "exit" are ignored, as the simulation's control commands don't
  // apply to a replay.
  while (std::getline(std::cin, line)) {
    if (line == "quit" || line == "exit") break;
  }
  // The stream has failed only when input ended; after "quit" it is still good and control goes on
  // to stop.
  if (!std::cin) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  player.stop();
  return 0;
}

// Exit codes are 2 for bad arguments, 1 when a start or the transcript fails, and 0 after a normal
// end.
int main(int argc, char** argv) {
  Args args;
  if (!parseArgs(argc, argv, args)) {
    std::cerr << kUsage;
    return 2;
  }
  if (!args.replay.empty()) return replay(args);
  bridge::sim::Simulator sim(bridge::sim::PtyLink::Opener(args.link));
  // Peripherals are added before start, so the first discovery command already finds them.
  if (args.demo) bridge::sim::AddDemoPeripherals(sim.tethrin(), args.sensor);
  sim.setPacing(args.pace);
  if (auto err = sim.start()) {
    std::cerr << "tethrin-sim: " << err.text() << "\n";
    return 1;
  }
  std::cout << sim.path() << std::endl;
  std::string line;
  // Unlike in a replay, the end of stdin stops the simulator just as "quit" does.
  while (std::getline(std::cin, line)) {
    if (!control(sim, line)) break;
  }
  sim.stop();
  return 0;
}
