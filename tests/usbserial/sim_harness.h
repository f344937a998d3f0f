// A SerialLink on the real serial code, talking to the simulated tethrin through a pseudo-terminal
// reached by a symlink, with its own I/O thread and short bounds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <asio.hpp>

#include "sim/pty_link.h"
#include "sim/simulator.h"
#include "usbserial/link_harness.h"
#include "usbserial/prepared_commands.h"

namespace bridge::testing {

class SimHarness {
 public:
  explicit SimHarness(std::int64_t timeout_ms = 300, bool verbose = false)
      : dir_(makeDir()),
        path_(dir_ + "/tethrin"),
        config_(makeConfig(path_, timeout_ms)),
        log(out, verbose),
        work_(asio::make_work_guard(io)),
        sim(sim::PtyLink::Opener(path_)),
        link(config_, log, tasks, io, usbserial::LinkTiming{0ms, 20ms, 20ms}) {
    io_thread_ = std::thread([this] { io.run(); });
  }
  ~SimHarness() {
    link.Stop();
    tasks.waitIdle(5s);
    work_.reset();
    io.stop();
    io_thread_.join();
    sim.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& Path() const { return path_; }
  // Claims the connection check's reply, standing in for the peripheral layer's handler.
  void ClaimConnectionCheck() {
    link.Router().Register("BLECHECKCONNECTIONS", [](usbserial::Device&, const usbserial::Fields&) {
      return std::optional<utils::Response>(utils::Response("CheckConnectionState"));
    });
  }

 private:
  static std::string makeDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tethrin-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return "/tmp";
    return tmpl;
  }
  static config::Configuration makeConfig(const std::string& path, std::int64_t timeout_ms) {
    config::Configuration c;
    c.SerialPort = path;
    c.CommandTimeoutMs = timeout_ms;
    return c;
  }
  std::string dir_;
  std::string path_;
  config::Configuration config_;

 public:
  LockedStream out;
  base::Log log;
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread io_thread_;

 public:
  sim::Simulator sim;
  usbserial::SerialLink link;
  base::Tasks tasks;
};

}  // namespace bridge::testing
