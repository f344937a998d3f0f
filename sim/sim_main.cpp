// tethrin-sim: a simulated tethrin on a pseudo-terminal, driven from stdin.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/demo.h"
#include "sim/demo_walk.h"
#include "sim/pty_link.h"
#include "sim/sensor_model.h"
#include "sim/simulator.h"

namespace {

// The defaults hold for a run without flags: demo peripherals are added, writing is not paced and
// the sensor has the realism of a default SensorRealism.
struct Args {
  std::string link;
  bool pace = false;
  bool demo = true;
  bridge::sim::SensorRealism sensor;
};

constexpr const char* kUsage =
    "usage: tethrin-sim [-link PATH] [-pace] [-peripherals default|none]\n"
    "                   [-noise LEVEL] [-seed N] [-drift FRACTION] [-sensor SETTINGS]\n";

// Fills args from left to right and stops at the first argument it can't use. A flag that needs a
// value but comes last fails its `i + 1 < argc` test, falls through to the final else and is
// refused like an unknown flag.
bool parseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Dropping one dash lets "--noise" and "-noise" meet the same comparisons below.
    if (a.starts_with("--")) a.erase(0, 1);
    if (a == "-link" && i + 1 < argc) {
      args.link = argv[++i];
    } else if (a == "-pace") {
      args.pace = true;
    } else if ((a == "-noise" || a == "-seed" || a == "-drift") && i + 1 < argc) {
      // Turns the flag into a settings text: "-noise 0.001" becomes "noise=0.001". The unqualified
      // call is found through args.sensor, whose type lives in bridge::sim.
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
  std::cout << "commands: unplug | replug | press <serial> | drop <serial> [code] |\n"
               "          advertise <serial> on|off | silent on|off | links |\n"
               "          place <serial> <sample> | samples | walk <serial> |\n"
               "          sensor <serial> [noise=X seed=N drift=X drift-time=S ageing=X | off] |\n"
               "          calibration <serial> empty|missing|present | quit\n";
}

// "sensor <serial> [settings]": changes the lumeno's sensor settings, then prints them.
bool sensorControl(bridge::sim::Simulator& sim, const std::string& serial, const std::string& settings) {
  // Stays false when the serial is unknown (the callback never runs), when the peripheral has no
  // sensor and when the settings are refused.
  bool ok = false;
  sim.tethrin().withPeripheral(serial, [&](bridge::sim::Peripheral& p) {
    if (!p.sensor()) return;
    // Works on a copy, so settings that are refused halfway leave the sensor as it was.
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
  // Only the first three words are taken here; the rest stays in the stream for "place" and
  // "sensor". Words the line lacks leave their strings empty.
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd >> a >> b;
  bool ok = true;
  if (cmd == "quit" || cmd == "exit") return false;
  if (cmd == "unplug") {
    sim.unplug();
  } else if (cmd == "replug") {
    auto err = sim.replug();
    ok = err.ok();
    // The new link may have another path, so it is printed again, ahead of the "ok".
    if (ok) std::cout << sim.path() << std::endl;
  } else if (cmd == "press") {
    ok = sim.pressButton(a);
  } else if (cmd == "drop") {
    ok = sim.dropLink(a, b.empty() ? "0208" : b);
  } else if (cmd == "advertise") {
    // Any second word but "off", or none, turns advertising on.
    ok = sim.setAdvertising(a, b != "off");
  } else if (cmd == "silent") {
    sim.setSilent(a == "on");
  } else if (cmd == "place") {
    // The sample's name may hold blanks ("dark skin"): it is the rest of the line.
    std::string sample;
    std::getline(in >> std::ws, sample);
    // b already holds the first word of the name: for "place S dark skin" b is "dark" and sample
    // is "skin", joined again with one blank.
    ok = bridge::sim::PlaceSample(sim.tethrin(), a, b + (sample.empty() ? "" : " " + sample));
  } else if (cmd == "sensor") {
    std::string settings;
    std::getline(in >> std::ws, settings);
    ok = sensorControl(sim, a, b + (settings.empty() ? "" : " " + settings));
  } else if (cmd == "walk") {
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
      // The cast prints the handle as a number; a std::uint8_t would come out as a character.
      std::cout << static_cast<int>(handle) << " " << serial << "\n";
    }
  } else if (!cmd.empty()) {
    // An unknown command gets the help text alone, without the "ok" or "failed" line.
    help();
    return true;
  }
  if (!cmd.empty()) std::cout << (ok ? "ok" : "failed") << std::endl;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parseArgs(argc, argv, args)) {
    std::cerr << kUsage;
    return 2;
  }
  bridge::sim::Simulator sim(bridge::sim::PtyLink::Opener(args.link));
  // Peripherals and pacing are set before start(), so they already hold for the first command that
  // arrives on the link.
  if (args.demo) bridge::sim::AddDemoPeripherals(sim.tethrin(), args.sensor);
  sim.setPacing(args.pace);
  if (auto err = sim.start()) {
    std::cerr << "tethrin-sim: " << err.text() << "\n";
    return 1;
  }
  // Printed first and flushed, so a program driving this one can read where to connect before it
  // sends commands.
  std::cout << sim.path() << std::endl;
  std::string line;
  // The end of stdin ends the program just as "quit" does.
  while (std::getline(std::cin, line)) {
    if (!control(sim, line)) break;
  }
  sim.stop();
  return 0;
}
