// tethrin-cli doctor as a user runs it (the program, as a subprocess) against the service in the
// three states support hears of: running with the simulated adapter, running without a tethrin
// (a device with the tethrin's ids that does not answer as one), and not running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/pty_link.h"
#include "support/service_process.h"

namespace bridge::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// status is the exit code, or -1, which no test expects, when the wait yields none. out joins both
// output streams, so a test finds a message whichever one carried it.
struct Ran {
  int status;
  std::string out;
};

// Blocks until the program ends. The port and timeout come first and more is appended after them,
// which is how a test adds --bundle.
Ran doctor(std::uint16_t port, std::vector<std::string> more = {}) {
  // Numbers the runs of this process, so the first two calls use cli-doctor-1 and cli-doctor-2 and
  // do not share a directory.
  static int runs = 0;
  std::vector<std::string> args{"doctor", "--port", std::to_string(port), "--timeout", "20"};
  args.insert(args.end(), more.begin(), more.end());
  bridge::testing::ChildProcess cli(BRIDGE_CLI_EXE, args,
                                    std::string(BRIDGE_BINARY_DIR) + "/cli-doctor-" + std::to_string(++runs));
  const auto status = cli.wait(60s);
  return {status.value_or(-1), cli.out() + cli.err()};
}

// Gives each test a directory under the system's temporary one, named by process id. Tests run in
// one process get the same path one after another, so the removal in the destructor is what keeps
// one test's bundle out of the next.
class DoctorTest : public ::testing::Test {
 protected:
  DoctorTest() : dir_(fs::temp_directory_path() / ("doctor-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~DoctorTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(DoctorTest, AgainstTheSimulatorItAsksForALumenoUntilOneIsConnected) {
  const std::string record = (dir_ / "field.transcript").string();
  const std::string log = (dir_ / "bridge.log").string();
  bridge::testing::ServiceProcess service(BRIDGE_EXE, {"-simulate", "-record", record, "-log_file", log},
                                          std::string(BRIDGE_BINARY_DIR) + "/cli-doctor-simulate");
  ASSERT_TRUE(service.connect());

  const Ran before = doctor(service.port());
  EXPECT_EQ(before.status, 1) << before.out;
  EXPECT_NE(before.out.find("SIMULATED (10C4/EA60)  tethrin: firmware 01.02"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("To fix first: No lumeno is connected"), std::string::npos) << before.out;

  // The connection is made by a separate program that has ended by the time doctor runs again, so
  // the second report can show it only if the service keeps it.
  bridge::testing::ChildProcess connect(BRIDGE_CLI_EXE, {"connect", "1E0000000002", "--port", std::to_string(service.port())},
                                        std::string(BRIDGE_BINARY_DIR) + "/cli-doctor-connect");
  ASSERT_EQ(connect.wait(60s), 0) << connect.out() << connect.err();

  const fs::path bundle = dir_ / "bundle";
  const Ran after = doctor(service.port(), {"--bundle", bundle.string()});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_NE(after.out.find("lumeno 1E0000000002, package loaded"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("Everything a scan needs is in place."), std::string::npos) << after.out;
  // The bundle holds what support asks for: the report, the diagnostics, the log, the transcript.
  for (const char* name : {"doctor.txt", "diagnostics.json", "bridge.log", "field.transcript"}) {
    EXPECT_TRUE(fs::exists(bundle / name)) << name;
  }
  // The service is still running here, so the connect command must already have reached the
  // recorded file when the bundle was made. The newline in the pattern makes the command the end
  // of its line.
  std::ifstream transcript(bundle / "field.transcript");
  std::stringstream text;
  text << transcript.rdbuf();
  EXPECT_NE(text.str().find(" tx SIMULATED $BLECONNECT,1E0000000002,FFE0$\n"), std::string::npos);
}

TEST_F(DoctorTest, WithoutATethrinItNamesThePortThatDidNotAnswer) {
  // A device with the tethrin's USB ids that stays silent: the service probes it and leaves it.
  auto device = sim::PtyLink::Open((dir_ / "ttyUSB0").string());
  ASSERT_TRUE(device.ok()) << device.error().text();
  bridge::testing::ServiceProcess service(BRIDGE_EXE, {"-serial_port", (dir_ / "ttyUSB0").string()},
                                          std::string(BRIDGE_BINARY_DIR) + "/cli-doctor-silent");
  ASSERT_TRUE(service.connect());
  // Waits until the service has given up on the device. Asked earlier, doctor could meet a port
  // still being probed, and the report would depend on timing.
  ASSERT_TRUE(service.process().waitForOutput("left alone", 20s)) << service.process().out();

  const Ran ran = doctor(service.port());
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("tethrin     not connected"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("To fix first: " + (dir_ / "ttyUSB0").string() +
                         " (10C4/EA60) has the tethrin's USB ids but did not answer as a tethrin "
                         "(no tethrin answer in 500 ms)"),
            std::string::npos)
      << ran.out;
}

TEST_F(DoctorTest, WithoutAServiceItSaysToStartOne) {
  // Nothing is started on this port. Status 3 tells this case from the 1 of a running service with
  // something to fix, and the bundle still gets its report.
  const Ran ran = doctor(bridge::testing::freePort(), {"--bundle", (dir_ / "bundle").string()});
  EXPECT_EQ(ran.status, 3) << ran.out;
  EXPECT_NE(ran.out.find("To fix first: the tethrin-bridge service is not running"), std::string::npos) << ran.out;
  EXPECT_TRUE(fs::exists(dir_ / "bundle" / "doctor.txt"));
}

}  // namespace
}  // namespace bridge::cli
