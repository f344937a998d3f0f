// The version probe on pseudo-terminals: devices behind the tethrin's USB ids that are not one (a
// cable that echoes, a silent board, a meter that babbles) get the probe and nothing else, and the
// tethrin among them is adopted.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sim/pty_link.h"
#include "sim/simulator.h"
#include "usbserial/link_harness.h"
#include "usbserial/port_probe.h"

namespace bridge::testing {
namespace {

namespace fs = std::filesystem;

enum class Behaviour { Echo, Silent, Noise };

// A device on a pty that is not a tethrin: it keeps every byte it was sent.
class OtherDevice {
 public:
  OtherDevice(const std::string& path, Behaviour behaviour) : behaviour_(behaviour) {
    auto link = sim::PtyLink::Open(path);
    EXPECT_TRUE(link.ok()) << link.error().text();
    if (link.ok()) link_ = std::move(link).value();
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~OtherDevice() {
    thread_.request_stop();
    thread_.join();
  }
  std::string Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void run(std::stop_token stop) {
    while (link_ && !stop.stop_requested()) {
      auto bytes = link_->read(20ms);
      if (!bytes.ok()) return;
      if (bytes->empty()) continue;
      {
        std::lock_guard lock(mu_);
        received_ += *bytes;
      }
      if (behaviour_ == Behaviour::Echo) (void)link_->write(*bytes);
      // Frames that look like replies but are not a tethrin's version answer, and loose bytes.
      if (behaviour_ == Behaviour::Noise) {
        (void)link_->write(std::string("\x7f\x02VER,01\x03\x13\x02VER,01,02,0000\x03", 27) +
                           "\x02Unrecognized Command\x03\xff\x03");
      }
    }
  }

  Behaviour behaviour_;
  std::unique_ptr<sim::PtyLink> link_;
  mutable std::mutex mu_;
  std::string received_;
  std::jthread thread_;
};

class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() : dir_(fs::temp_directory_path() / ("probe-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~ProbeTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(ProbeTest, OnlyTheTethrinIsAdoptedAndTheOthersGetTheProbeAlone) {
  struct Case {
    const char* name;
    Behaviour behaviour;
  };
  const Case others[] = {{"echo", Behaviour::Echo}, {"silent", Behaviour::Silent}, {"noise", Behaviour::Noise}};
  std::vector<std::unique_ptr<OtherDevice>> devices;
  std::vector<usbserial::PortInfo> ports;
  for (const Case& c : others) {
    devices.push_back(std::make_unique<OtherDevice>(Path(c.name), c.behaviour));
    ports.push_back(LinkHarness::Tethrin(Path(c.name)));
  }
  sim::Simulator tethrin(sim::PtyLink::Opener(Path("tethrin")));
  ASSERT_TRUE(tethrin.start().ok());
  ports.push_back(LinkHarness::Tethrin(Path("tethrin")));  // listed last: every other is probed first

  LinkHarness h(/*verbose=*/false, /*timeout_ms=*/2000);
  h.link.SetPortOpener(usbserial::AsioPortOpener(h.io));
  h.SetPorts(ports);
  EXPECT_EQ(h.Pass(), usbserial::MonitorEvent::Adopted);
  ASSERT_TRUE(h.Active());
  EXPECT_EQ(h.Active()->PortName(), Path("tethrin"));
  EXPECT_EQ(tethrin.commands().texts().front(), "$VER$");

  // Later passes leave them alone: no second probe while they stay plugged in.
  EXPECT_EQ(h.Pass(), usbserial::MonitorEvent::Present);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(others[i].name);
    EXPECT_TRUE(Eventually([&] { return devices[i]->Received() == usbserial::kProbeCommand; }, 1s))
        << devices[i]->Received();
    EXPECT_EQ(h.out.Count("[MONITOR] " + Path(others[i].name) +
                          " (10C4/EA60): no tethrin answer in 500 ms, left alone"),
              1u)
        << h.out.Text();
  }
  EXPECT_TRUE(h.out.Contains("[MONITOR] " + Path("tethrin") + " (10C4/EA60): answered as a tethrin in "));
  const auto verdicts = h.OnIo([&] { return h.link.Ports(); });
  ASSERT_EQ(verdicts.size(), 4u);
  EXPECT_EQ(verdicts[2].Verdict, "left alone");
  EXPECT_EQ(verdicts[3].Verdict, "tethrin");
  EXPECT_EQ(verdicts[3].Detail, "firmware 01.02");

  // Unplugged and plugged in again, a device is asked once more.
  h.SetPorts({ports[1], ports[3]});
  EXPECT_EQ(h.Pass(), usbserial::MonitorEvent::Present);
  h.SetPorts(ports);
  const auto active = h.Active();
  OnIo(h.io, [&] { active->Close(); });  // so the pass walks the list again from the top
  h.Pass();
  EXPECT_TRUE(Eventually([&] { return devices[0]->Received() == "$VER$$VER$"; }, 1s)) << devices[0]->Received();
  EXPECT_EQ(devices[1]->Received(), "$VER$");
  h.Shutdown();
}

}  // namespace
}  // namespace bridge::testing
