// The port monitor on fake ports: what each pass sees and announces, and the fixed-path and sysfs
// port finders on trees built in a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <filesystem>
#include <fstream>

#include "usbserial/link_harness.h"
#include "utils/errors.h"

namespace bridge::testing {
namespace {

namespace fs = std::filesystem;
using usbserial::MonitorEvent;
using usbserial::PortInfo;

// Each test sets the list of fake ports, runs monitor passes by hand and checks three things: the
// event a pass returns, the ports it opened and the status messages the recorder received.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { h.link.GetCallbacks().SetDeviceStatusChange(status.StatusHandler()); }
  // Before the harness: the I/O thread reports to it until the harness has stopped.
  Recorder status;
  LinkHarness h{/*verbose=*/true};
};

TEST_F(MonitorTest, WithoutPortsNothingIsAnnounced) {
  EXPECT_EQ(h.Pass(), MonitorEvent::NoDevice);
  EXPECT_EQ(h.Pass(), MonitorEvent::NoDevice);
  // One line per pass, so two passes without a port print it twice, while the status handler hears
  // nothing because no connection was ever announced.
  EXPECT_EQ(h.out.Count("[MONITOR]  no serial connection detected\n"), 2u);
  EXPECT_TRUE(status.Items().empty());
}

TEST_F(MonitorTest, PortsThatAreNotTheTethrinAreNeverOpened) {
  // Each entry misses on one point or more: EA61 is off by one digit, ttyS0 has no ids, 10c4/ea60
  // is in lower case, and ttyACM0 has the right ids but is not marked as USB. Matching is exact,
  // so finders must deliver upper-case ids.
  h.SetPorts({PortInfo{"/dev/ttyUSB0", true, "10C4", "EA61"}, PortInfo{"/dev/ttyS0", false, "", ""},
              PortInfo{"/dev/ttyUSB1", true, "10c4", "ea60"}, PortInfo{"/dev/ttyACM0", false, "10C4", "EA60"}});
  EXPECT_EQ(h.Pass(), MonitorEvent::NoDevice);
  EXPECT_EQ(h.Opens(), 0);
}

TEST_F(MonitorTest, PlugAndUnplugAreAnnouncedOnceEach) {
  h.Plug("/dev/ttyUSB3");
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Lines()[0],
            R"({"event":"GetTethrin","payload":{"status":"connected","tethrin_id":"/dev/ttyUSB3"}})");
  EXPECT_EQ(h.LastPort()->Writes(), (std::vector<std::string>{"$VER$", "$BLECHECKCONNECTIONS$"}));

  EXPECT_EQ(h.Pass(), MonitorEvent::Present);
  EXPECT_EQ(h.Opens(), 1);
  EXPECT_EQ(h.LastPort()->Writes().size(), 2u);  // keep-alive off: nothing more is sent

  const auto old = h.Active();
  h.SetPorts({});
  EXPECT_EQ(h.Pass(), MonitorEvent::Lost);
  EXPECT_EQ(h.Pass(), MonitorEvent::NoDevice);
  ASSERT_EQ(status.Items().size(), 2u);
  EXPECT_EQ(status.Lines()[1],
            R"({"event":"GetTethrin","error_code":"ek-serial-disconnected","payload":{"status":"disconnected"}})");
  EXPECT_FALSE(h.OnIo([&] { return old->IsOpen(); }));
  EXPECT_EQ(h.Write(usbserial::SerialCommand{}).error(), utils::SerialPortClosed);

  h.Plug("/dev/ttyUSB3");
  ASSERT_EQ(status.Items().size(), 3u);
  EXPECT_NE(h.Active(), old);
}

TEST_F(MonitorTest, DeviceClosedByItsReaderWhilePortStaysListedIsReplaced) {
  auto port = h.Plug();
  const auto first = h.Active();
  port->Unplug();  // the read fails, the reader closes the device; the port is still listed
  EXPECT_EQ(h.Pass(), MonitorEvent::Replaced);
  ASSERT_EQ(status.Items().size(), 3u);
  EXPECT_EQ(status.Items()[1].ErrorCode, "ek-serial-disconnected");
  EXPECT_EQ(status.Items()[2].ErrorCode, "");
  const auto second = h.Active();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(h.OnIo([&] { return second->IsOpen(); }));
}

TEST_F(MonitorTest, SecondTethrinIsOpenedAndClosedAgainEachPass) {
  h.Plug("/dev/ttyUSB1");
  // The newcomer is listed ahead of the port in use, so keeping ttyUSB1 cannot be a matter of list
  // order.
  h.SetPorts({LinkHarness::Tethrin("/dev/ttyUSB0"), LinkHarness::Tethrin("/dev/ttyUSB1")});
  EXPECT_EQ(h.Pass(), MonitorEvent::Present);
  // The last port opened is the newcomer's, ttyUSB0: it was opened, then closed again, without a
  // status message.
  EXPECT_TRUE(h.LastPort()->Closed());
  EXPECT_EQ(h.Active()->PortName(), "/dev/ttyUSB1");
  EXPECT_TRUE(h.out.Contains("[MONITOR] ignoring detected serial device"));
  EXPECT_EQ(status.Items().size(), 1u);
}

TEST_F(MonitorTest, PortThatCannotBeOpenedIsRetriedNextPass) {
  h.FailOpen(true);
  h.SetPorts({LinkHarness::Tethrin("/dev/ttyUSB0")});
  // A failed open counts as no device and leaves nothing behind that would block the port: the
  // same list is adopted one pass later.
  EXPECT_EQ(h.Pass(), MonitorEvent::NoDevice);
  EXPECT_TRUE(h.out.Contains("[MONITOR] error opening: port in use"));
  h.FailOpen(false);
  EXPECT_EQ(h.Pass(), MonitorEvent::Adopted);
}

TEST_F(MonitorTest, KeepAliveRunsOnPassesWithATethrinOnlyWhenOn) {
  // Atomic because the keep-alive coroutine runs on the I/O thread while the test thread reads the
  // count.
  std::atomic<int> runs{0};
  h.link.SetKeepAlive([&](std::shared_ptr<usbserial::Device>) -> asio::awaitable<void> {
    ++runs;
    co_return;
  });
  h.Plug();
  // This extra pass is needed: the adopting pass never runs the keep-alive, so a zero after the
  // plug alone would not show that it is off.
  h.Pass();
  EXPECT_EQ(runs.load(), 0);  // off by default

  LinkHarness on(/*verbose=*/false, /*timeout_ms=*/300, /*keep_alive=*/true);
  std::atomic<int> on_runs{0};
  on.link.SetKeepAlive([&](std::shared_ptr<usbserial::Device> device) -> asio::awaitable<void> {
    // Counting only when the argument is the active device lets the final count of 1 prove both
    // that it ran and that it was given the right device.
    if (device == on.link.ActiveDevice()) ++on_runs;
    co_return;
  });
  EXPECT_EQ(on.Pass(), MonitorEvent::NoDevice);
  on.Plug();  // the adopting pass does not run it
  EXPECT_EQ(on_runs.load(), 0);
  EXPECT_EQ(on.Pass(), MonitorEvent::Present);
  EXPECT_EQ(on_runs.load(), 1);
}

TEST_F(MonitorTest, MonitorTaskStopsPromptly) {
  h.SetPorts({LinkHarness::Tethrin("/dev/ttyUSB0")});
  h.link.StartMonitor();
  ASSERT_TRUE(status.WaitFor(1));
  h.link.Stop();
  EXPECT_TRUE(h.tasks.waitIdle(3s));
  const auto active = h.Active();
  EXPECT_FALSE(h.OnIo([&] { return active->IsOpen(); }));
}

// A fake sysfs: class/tty/<name>/device links into a devices tree whose USB folder carries the ids.
class SysfsTree {
 public:
  // The process id keeps parallel test processes apart, and the removal clears what an earlier run
  // with the same id may have left.
  SysfsTree() : root_(fs::temp_directory_path() / ("sysfs-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "class" / "tty");
  }
  ~SysfsTree() { fs::remove_all(root_); }
  // The ids sit two levels above the folder the device link points to: for ttyUSB0 the link ends
  // in usb-ttyUSB0/1-1:1.0/ttyUSB0 and the ids are in usb-ttyUSB0. The finder has to climb to
  // reach them.
  void AddUsb(const std::string& tty, const std::string& vid, const std::string& pid) {
    const fs::path usb = root_ / "devices" / ("usb-" + tty);
    const fs::path iface = usb / "1-1:1.0" / tty;
    fs::create_directories(iface);
    // The value ends in a newline, which the finder must strip for the ids to compare equal. The
    // temporary stream closes at the end of the statement, so the file is complete before it is
    // read.
    std::ofstream(usb / "idVendor") << vid << "\n";
    std::ofstream(usb / "idProduct") << pid << "\n";
    link(tty, iface);
  }
  // Has a device link but no id files above it, so it is listed as a port that is not USB.
  void AddPlain(const std::string& tty) {
    const fs::path dev = root_ / "devices" / "platform" / tty;
    fs::create_directories(dev);
    link(tty, dev);
  }
  // Without a device link the entry stands for a terminal with no hardware behind it, which the
  // finder leaves out.
  void AddVirtual(const std::string& tty) { fs::create_directories(root_ / "class" / "tty" / tty); }
  std::string Root() const { return root_.string(); }

 private:
  void link(const std::string& tty, const fs::path& target) {
    fs::create_directories(root_ / "class" / "tty" / tty);
    fs::create_directory_symlink(target, root_ / "class" / "tty" / tty / "device");
  }
  fs::path root_;
};

TEST(MonitorPasses, APassAskedForWhileOneIsAtWorkWaitsForIt) {
  // Opening settles for a while, so the first pass is still at work when the second is asked for
  // (as the service's first pass may be when it stops waiting for it and starts the monitor).
  LinkHarness h(/*verbose=*/true, 300, false, /*open_settle=*/50ms);
  h.SetPorts({LinkHarness::Tethrin("/dev/ttyUSB0")});
  auto first = StartOn(h.io, h.link.MonitorPass());
  auto second = StartOn(h.io, h.link.MonitorPass());
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), MonitorEvent::Adopted);
  // Had the passes overlapped, the second would not have found the device adopted; a second open
  // or the ignoring line would give that away.
  EXPECT_EQ(second.get(), MonitorEvent::Present);
  EXPECT_EQ(h.Opens(), 1);
  EXPECT_FALSE(h.out.Contains("ignoring detected serial device"));
}

// A finder that lists the tethrin only once the test lets it.
class GatedFinder final : public usbserial::PortFinder {
 public:
  // Shared between the test and the finder, which the link owns; the mutex guards both flags.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
  };
  explicit GatedFinder(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  base::Result<std::vector<PortInfo>> ListPorts() override {
    std::unique_lock lock(gate_->mu);
    gate_->entered = true;
    gate_->cv.notify_all();
    // The wait releases the mutex, so the test can take it to open the gate. The 5 s limit keeps a
    // failing test from hanging for good.
    gate_->cv.wait_for(lock, 5s, [&] { return gate_->open; });
    return std::vector<PortInfo>{LinkHarness::Tethrin("/dev/ttyUSB0")};
  }

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(MonitorPasses, ASlowPortListingLeavesTheIoThreadServing) {
  LinkHarness h(/*verbose=*/true);
  auto gate = std::make_shared<GatedFinder::Gate>();
  h.link.SetPortFinder(std::make_unique<GatedFinder>(gate));
  auto pass = StartOn(h.io, h.link.MonitorPass());
  {
    std::unique_lock lock(gate->mu);
    // Only once the listing has been entered does the posted work below prove anything about the
    // I/O thread during it.
    ASSERT_TRUE(gate->cv.wait_for(lock, 5s, [&] { return gate->entered; }));
  }
  // While the listing hangs, work on the I/O thread (a client line, a reply) still runs.
  std::promise<void> served;
  asio::post(h.io, [&served] { served.set_value(); });
  // The result is stored and checked after the gate is open, so a failure does not leave the
  // listing blocked. The 2 s limit is below the gate's own 5 s, so a blocked I/O thread is noticed
  // before the gate gives up.
  const bool in_time = served.get_future().wait_for(2s) == std::future_status::ready;
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  EXPECT_TRUE(in_time);
  ASSERT_EQ(pass.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pass.get(), MonitorEvent::Adopted);
}

TEST(SysfsPortFinder, ReportsUsbIdentityUpperCaseAndSkipsVirtualTerminals) {
  SysfsTree tree;
  // Added out of name order and in lower case, so the checks below also cover sorting and the
  // change to upper case.
  tree.AddUsb("ttyUSB1", "10c4", "ea60");
  tree.AddUsb("ttyUSB0", "0403", "6001");
  tree.AddPlain("ttyS0");
  tree.AddVirtual("tty1");
  usbserial::SysfsPortFinder finder(tree.Root(), "/dev");
  auto ports = finder.ListPorts();
  ASSERT_TRUE(ports.ok()) << ports.error().text();
  // Four terminals were added and three are listed: tty1 is skipped, and the rest come sorted by
  // name.
  ASSERT_EQ(ports->size(), 3u);
  EXPECT_EQ((*ports)[0].Name, "/dev/ttyS0");
  EXPECT_FALSE((*ports)[0].IsUSB);
  EXPECT_EQ((*ports)[1].Name, "/dev/ttyUSB0");
  EXPECT_EQ((*ports)[1].VID, "0403");
  EXPECT_FALSE(usbserial::IsTethrin((*ports)[1]));
  EXPECT_EQ((*ports)[2].Name, "/dev/ttyUSB1");
  EXPECT_EQ((*ports)[2].VID, "10C4");
  EXPECT_EQ((*ports)[2].PID, "EA60");
  EXPECT_TRUE(usbserial::IsTethrin((*ports)[2]));
}

TEST(SysfsPortFinder, MissingRootIsAnError) {
  usbserial::SysfsPortFinder finder("/nonexistent-sysfs-root");
  EXPECT_FALSE(finder.ListPorts().ok());
}

TEST(FixedPathPortFinder, ListsThePathAsTheTethrinWhileItExists) {
  const fs::path path = fs::temp_directory_path() / ("fixed-port-" + std::to_string(::getpid()));
  usbserial::FixedPathPortFinder finder(path.string());
  // A missing path gives an empty list, not an error, unlike a missing sysfs root.
  EXPECT_TRUE(finder.ListPorts()->empty());
  // An empty regular file is enough, since the finder goes by the path's existence and supplies
  // the matching identity itself.
  std::ofstream(path) << "";
  auto ports = finder.ListPorts();
  ASSERT_EQ(ports->size(), 1u);
  EXPECT_EQ((*ports)[0].Name, path.string());
  EXPECT_TRUE(usbserial::IsTethrin((*ports)[0]));
  fs::remove(path);
  // The path is checked anew on each call, which is how an unplug becomes visible to the monitor.
  EXPECT_TRUE(finder.ListPorts()->empty());
}

}  // namespace
}  // namespace bridge::testing
