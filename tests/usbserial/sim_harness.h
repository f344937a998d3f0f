// A SerialLink on the real serial code, talking to the simulated tethrin through a pseudo-terminal
// reached by a symlink, with its own I/O thread and short bounds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/asio.h"

#include "sim/pty_link.h"
#include "sim/simulator.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/link_harness.h"

namespace bridge::testing {

class SimHarness {
 public:
  explicit SimHarness(std::int64_t timeout_ms = 300, bool verbose = false)
      : dir_(makeDir()),
        path_(dir_ + "/tethrin"),
        log(out, verbose),
        sim(sim::PtyLink::Opener(path_)),
        link(usbserial::LinkOptions{timeout_ms, false, path_}, log, tasks, io,
             usbserial::LinkTiming{0ms, 20ms, 20ms}) {}
  ~SimHarness() {
    link.Stop();
    tasks.waitIdle(5s);
    thread_.Stop();
    sim.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& Path() const { return path_; }
  // Answers every connection check with no links, whatever the simulated tethrin lists, so a test
  // of the adapter alone never lists peripherals.
  void ClaimConnectionCheck() {
    link.Router().Register("BLECHECKCONNECTIONS", [](usbserial::Device&, const usbserial::Fields&) {
      return std::optional<utils::Response>(utils::Response("CheckConnectionState"));
    });
  }
  base::Result<utils::Response> Write(usbserial::SerialCommand command) {
    return RunSync(io, link.Write(std::move(command)));
  }
  // ActiveDevice, read on the I/O thread that owns it.
  std::shared_ptr<usbserial::Device> Active() {
    return testing::OnIo(io, [this] { return link.ActiveDevice(); });
  }

 private:
  static std::string makeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tethrin-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return "/tmp";
    return tmpl;
  }
  std::string dir_;
  std::string path_;

 public:
  LockedStream out;
  base::Log log;
  asio::io_context io;
  sim::Simulator sim;
  base::Tasks tasks;
  usbserial::SerialLink link;

 private:
  IoThread thread_{io};
};

}  // namespace bridge::testing
