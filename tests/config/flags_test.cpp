// The service's command line: option syntax, refused command lines, the usage listing, and the
// Configuration's listen address and client table.
#include "config/flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace bridge::config {
namespace {

// Runs ParseFlags over whole argument lists and compares the outcome, the text written to the
// error stream and the complete Configuration with what each case expects. The parse helper builds
// an argv for it. Accepted cases describe their result as changes to a default record, while
// refused ones expect an untouched record and an error line followed by this listing. The listing
// shows the default record's values, so a changed default, option or help text must be changed
// here too. The last tests call the listen address functions and the client table writer directly
// on a Configuration.
constexpr std::string_view kUsage =
    "Usage of tethrin-bridge:\n"
    "  -address string\n"
    "    \tSpecifies a address to use for socket communication (default \"localhost\")\n"
    "  -allowed_origins ORIGINS\n"
    "    \tweb page ORIGINS (comma-separated, exact) that may use the WebSocket face\n"
    "  -command_timeout_ms int\n"
    "    \tbound in milliseconds on waiting for an adapter reply (default 10000)\n"
    "  -keep_alive\n"
    "    \tenables bluetooth keep alive. (recommended)\n"
    "  -log_file PATH\n"
    "    \twrite the diagnostics to the file PATH instead of standard output\n"
    "  -log_max_mb int\n"
    "    \tsize in MiB at which the log file is rotated (a few older files are kept) (default 10)\n"
    "  -max_clients int\n"
    "    \tmost connections open at once, over both ports (default 256)\n"
    "  -packages string\n"
    "    \tdevice package store location\n"
    "  -port int\n"
    "    \tSpecifies a port to use for socket communication (default 9100)\n"
    "  -profile\n"
    "    \tenables profiler\n"
    "  -record FILE\n"
    "    \trecord every adapter byte and client line to the transcript FILE (rotated like the log "
    "file)\n"
    "  -serial_port PATH|COMn\n"
    "    \tuse PATH|COMn as the tethrin instead of searching USB ports\n"
    "  -service install|uninstall\n"
    "    \tinstall|uninstall the Windows service, started with the other options given\n"
    "  -simulate\n"
    "    \trun against the built-in tethrin simulator\n"
    "  -simulate_sensor TEXT\n"
    "    \tthe -simulate lumeno's sensor as TEXT: key=value items (noise, seed, drift, drift-time, "
    "ageing) or off\n"
    "  -verbose\n"
    "    \tenables verbose logging\n"
    "  -web_port int\n"
    "    \tport of the web face (the dashboard and WebSocket clients); 0 turns it off (default 9101)\n";

// Keeps the outcome together with the error text, since most tests check both from a single call.
struct Run {
  FlagsOutcome outcome;
  std::string err;
};

// Takes the arguments without the program name and puts a fixed one in front, which the first line
// of kUsage relies on. The caller owns config, so a test can preset fields before the call and
// inspect them afterwards.
Run parse(Configuration& config, std::vector<std::string> args) {
  args.insert(args.begin(), "tethrin-bridge");
  // The pointers are collected only after the insert above, which moves the strings and may
  // reallocate the vector. args must stay unchanged from here until ParseFlags returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Ends the array with a null pointer as main's argv does. The count passed below comes from
  // args, so it leaves this entry out.
  argv.push_back(nullptr);
  std::ostringstream err;
  const auto outcome = ParseFlags(config, static_cast<int>(args.size()), argv.data(), err);
  return {outcome, err.str()};
}

// One accepted command line. A field that expect leaves alone must keep its default, so an empty
// function states that the arguments change nothing.
struct SyntaxCase {
  std::vector<std::string> args;
  std::function<void(Configuration&)> expect;  // applied to a default record
};

// Covers number spellings, both dash forms, values joined by = or given as the next argument, and
// the points where option reading stops. Parsing must neither ask for an exit nor write anything
// to the error stream.
TEST(ParseFlags, StoresWhatTheSyntaxAccepts) {
  // Numbers follow their prefix: 0x10 is 16, 010 is octal 8, -0b11 is -3 and 1_024 is 1024. When
  // an option is repeated the last value wins, so -port=1 -port=2 leaves 2. The origins list is
  // split at commas, with blanks trimmed and empty items dropped, so the padded list with a double
  // comma yields two entries.
  const SyntaxCase cases[] = {
      {{}, [](Configuration&) {}},
      {{"-port", "0x10"}, [](Configuration& c) { c.Port = 16; }},
      {{"-port=010"}, [](Configuration& c) { c.Port = 8; }},
      {{"--port=9200"}, [](Configuration& c) { c.Port = 9200; }},
      {{"--port", "-0b11"}, [](Configuration& c) { c.Port = -3; }},
      {{"-port=1", "-port=2"}, [](Configuration& c) { c.Port = 2; }},
      {{"--verbose=false"}, [](Configuration&) {}},
      {{"-verbose=T"}, [](Configuration& c) { c.Verbose = true; }},
      {{"-keep_alive"}, [](Configuration& c) { c.IsKeepAliveEnabled = true; }},
      // A switch never takes the next argument, so "false" ends the options.
      {{"-verbose", "false", "-port=1"}, [](Configuration& c) { c.Verbose = true; }},
      {{"--", "-port=1"}, [](Configuration&) {}},
      {{"-", "-port=1"}, [](Configuration&) {}},
      {{"serve", "-port=1"}, [](Configuration&) {}},
      {{"-address="}, [](Configuration& c) { c.BindAddr = ""; }},
      {{"-address", ""}, [](Configuration& c) { c.BindAddr = ""; }},
      {{"-address=a=b"}, [](Configuration& c) { c.BindAddr = "a=b"; }},
      // A text option takes the next argument even when it looks like an option.
      {{"-address", "-verbose"}, [](Configuration& c) { c.BindAddr = "-verbose"; }},
      {{"-address", "::1", "-port", "1_024"},
       [](Configuration& c) {
         c.BindAddr = "::1";
         c.Port = 1024;
       }},
      {{"-serial_port", "/dev/pts/3", "-packages=/srv/pkg", "--command_timeout_ms=250",
        "-simulate", "-profile=1"},
       [](Configuration& c) {
         c.SerialPort = "/dev/pts/3";
         c.PackagesDir = "/srv/pkg";
         c.CommandTimeoutMs = 250;
         c.Simulate = true;
         c.Profile = true;
       }},
      {{"-simulate", "-simulate_sensor", "noise=0 seed=7"},
       [](Configuration& c) {
         // The sensor text is accepted here because -simulate is given as well; the refused cases
         // below show it failing alone.
         c.Simulate = true;
         c.SimulateSensor = "noise=0 seed=7";
       }},
      {{"-command_timeout_ms=1"}, [](Configuration& c) { c.CommandTimeoutMs = 1; }},
      {{"-allowed_origins", " http://127.0.0.2:8765 ,,https://qc.example.com"},
       [](Configuration& c) { c.AllowedOrigins = {"http://127.0.0.2:8765", "https://qc.example.com"}; }},
      {{"-allowed_origins="}, [](Configuration&) {}},
      {{"-command_timeout_ms=3600000"}, [](Configuration& c) { c.CommandTimeoutMs = 3600000; }},
      {{"-log_file", "C:\\logs\\b.log", "-log_max_mb=1"},
       [](Configuration& c) {
         c.LogFile = "C:\\logs\\b.log";
         c.LogMaxMb = 1;
       }},
      {{"-log_max_mb=4096"}, [](Configuration& c) { c.LogMaxMb = 4096; }},
      {{"-record", "field.log"}, [](Configuration& c) { c.RecordFile = "field.log"; }},
      {{"-service", "install", "-port=1"},
       [](Configuration& c) {
         // The other options are still stored next to a service action, so an install can carry
         // the port.
         c.ServiceAction = "install";
         c.Port = 1;
       }},
      {{"-service=uninstall"}, [](Configuration& c) { c.ServiceAction = "uninstall"; }},
      {{"-service=run"}, [](Configuration& c) { c.ServiceAction = "run"; }},
      {{"-web_port=0", "-max_clients", "1"},
       [](Configuration& c) {
         c.WebPort = 0;
         c.MaxClients = 1;
       }},
      {{"-port=0", "-web_port=0"},
       [](Configuration& c) {
         // Equal port numbers are accepted when both are 0, because a web port of 0 turns the web
         // face off and leaves nothing to clash.
         c.Port = 0;
         c.WebPort = 0;
       }},
      {{"-port=9101", "-web_port=9100"},
       [](Configuration& c) {
         // The two defaults swapped. Port 9101 equals the default web port until -web_port=9100 is
         // read, so the ports can only be compared after all options are in.
         c.Port = 9101;
         c.WebPort = 9100;
       }},
  };
  for (const auto& c : cases) {
    // Names the arguments in a failure message, since every case fails on the same lines.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Configuration config;
    const auto run = parse(config, c.args);
    // Starts from the same defaults as config, so comparing whole records also catches a write to
    // a field the case never mentioned.
    Configuration expected;
    c.expect(expected);
    EXPECT_FALSE(run.outcome.exit);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(config, expected);
  }
}

// Each refusal must produce its message, a newline and the full listing, and leave the record as
// it was.
TEST(ParseFlags, RefusedCommandLineWritesErrorAndUsageAndAsksForStatus2) {
  // The message quotes the value as typed, and for a list only the offending item. The reason
  // depends on the stage that fails: 08 is a parse error because 8 is no octal digit, twenty nines
  // overflow the integer and are out of range, and 0x7fffffffffffffff fits in 64 bits but breaks
  // the option's own bound. The web port 9100 is refused without any -port because it equals that
  // option's default.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--no_such=1"}, "flag provided but not defined: -no_such"},
      {{"-port", "abc"}, R"(invalid value "abc" for flag -port: parse error)"},
      {{"-port=08"}, R"(invalid value "08" for flag -port: parse error)"},
      {{"-port="}, R"(invalid value "" for flag -port: parse error)"},
      {{"-port=99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -port: value out of range)"},
      {{"-command_timeout_ms", "1s"},
       R"(invalid value "1s" for flag -command_timeout_ms: parse error)"},
      // The adapter bound: zero, negative and overflowing values are refused, in any spelling.
      {{"-command_timeout_ms=0"},
       R"(invalid value "0" for flag -command_timeout_ms: outside 1..3600000)"},
      {{"-command_timeout_ms", "-5"},
       R"(invalid value "-5" for flag -command_timeout_ms: outside 1..3600000)"},
      {{"-command_timeout_ms=3600001"},
       R"(invalid value "3600001" for flag -command_timeout_ms: outside 1..3600000)"},
      {{"-command_timeout_ms=0x7fffffffffffffff"},
       R"(invalid value "0x7fffffffffffffff" for flag -command_timeout_ms: outside 1..3600000)"},
      {{"-log_max_mb=0"}, R"(invalid value "0" for flag -log_max_mb: outside 1..4096)"},
      {{"-log_max_mb=4097"}, R"(invalid value "4097" for flag -log_max_mb: outside 1..4096)"},
      {{"-service=start"}, R"(invalid value "start" for flag -service: want install or uninstall)"},
      {{"-service", "Install"},
       R"(invalid value "Install" for flag -service: want install or uninstall)"},
      {{"-port"}, "flag needs an argument: -port"},
      // Each face needs a door of its own; ports and the bound on connections are numbers that work.
      {{"-web_port=9100"}, R"(invalid value "9100" for flag -web_port: the web face needs a port of its own, not -port's)"},
      {{"-port=7000", "-web_port=7000"},
       R"(invalid value "7000" for flag -web_port: the web face needs a port of its own, not -port's)"},
      {{"-web_port=65536"}, R"(invalid value "65536" for flag -web_port: outside 0..65535)"},
      {{"-web_port=-1"}, R"(invalid value "-1" for flag -web_port: outside 0..65535)"},
      {{"-max_clients=0"}, R"(invalid value "0" for flag -max_clients: outside 1..100000)"},
      {{"-verbose=yes"}, R"(invalid boolean value "yes" for -verbose: parse error)"},
      {{"-keep_alive="}, R"(invalid boolean value "" for -keep_alive: parse error)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      // An allowed origin that no browser sends, or one that admits every sandboxed page.
      {{"-allowed_origins=null"},
       R"(invalid value "null" for flag -allowed_origins: an origin is http:// or https:// and a host)"},
      {{"-allowed_origins=http://a.example,https://b.example/"},
       R"(invalid value "https://b.example/" for flag -allowed_origins: an origin has no path (no trailing slash))"},
      {{"-allowed_origins=https://QC.example.com"},
       R"(invalid value "https://QC.example.com" for flag -allowed_origins: browsers send origins in lower case)"},
      {{"-allowed_origins=http://*"},
       R"(invalid value "http://*" for flag -allowed_origins: an origin is one exact host)"},
      // Tuning the simulated sensor means nothing to a real instrument.
      {{"-simulate_sensor", "noise=0"},
       "flag -simulate_sensor needs -simulate: it tunes the simulated lumeno's sensor"},
      // Options already read are not kept when a later one is refused.
      {{"-port=1", "-verbose", "-bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Configuration config;
    const auto run = parse(config, args);
    EXPECT_TRUE(run.outcome.exit);
    EXPECT_EQ(run.outcome.status, 2);
    EXPECT_EQ(run.err, line + "\n" + std::string(kUsage));
    // Options are all or nothing: in the last case -port=1 and -verbose were valid, yet neither
    // may show up in the record.
    EXPECT_EQ(config, Configuration{});
  }
}

// The valid -port=1 before the help option is dropped, and the listing still shows 9100, because
// it prints defaults and not values read so far.
TEST(ParseFlags, HelpWritesUsageAloneAndAsksForStatus2) {
  for (const char* help : {"-h", "-help", "--help", "--h"}) {
    SCOPED_TRACE(help);
    Configuration config;
    const auto run = parse(config, {"-port=1", help});
    EXPECT_TRUE(run.outcome.exit);
    EXPECT_EQ(run.outcome.status, 2);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(config, Configuration{});
  }
}

// The version request counts only as the sole argument and without a value, and is the one exit
// here with status 0. Anything else falls back to a refusal with status 2.
TEST(ParseFlags, VersionStandsAloneAndIsNoOption) {
  const struct {
    std::vector<std::string> args;
    bool version;
    int status;
  } cases[] = {
      {{"-version"}, true, 0},
      {{"--version"}, true, 0},
      {{"-port=1", "-version"}, false, 2},  // with other options it is an unknown flag
      {{"-version=true"}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Configuration config;
    const auto run = parse(config, c.args);
    EXPECT_TRUE(run.outcome.exit);
    EXPECT_EQ(run.outcome.version, c.version);
    EXPECT_EQ(run.outcome.status, c.status);
    EXPECT_EQ(config, Configuration{});
  }
}

// Values already in the record act as defaults when an option is absent, so the port, address and
// verbose setting survive an empty command line. Keep-alive and profile are reset to false unless
// given.
TEST(ParseFlags, DefaultsComeFromTheRecordExceptTheTwoSwitches) {
  Configuration config;
  config.Port = 7000;
  config.Verbose = true;
  config.IsKeepAliveEnabled = true;
  config.Profile = true;
  // Contains quotes so that the listing check below can see them escaped.
  config.BindAddr = "say \"hi\"";
  // The call also prepares the record for the second parse, so the test stops here if it fails.
  ASSERT_FALSE(parse(config, {}).outcome.exit);
  EXPECT_EQ(config.Port, 7000);
  EXPECT_TRUE(config.Verbose);
  EXPECT_FALSE(config.IsKeepAliveEnabled);
  EXPECT_FALSE(config.Profile);

  const auto run = parse(config, {"-h"});
  EXPECT_NE(run.err.find("communication (default 7000)\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("verbose logging (default true)\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(R"x((default "say \"hi\""))x"), std::string::npos) << run.err;
  // The line ends right after the help text: a switch that is off gets no default note, unlike
  // verbose above.
  EXPECT_NE(run.err.find("(recommended)\n"), std::string::npos) << run.err;
}

// Calls ParseFlags directly because the parse helper fixes the program name. The path is printed
// whole, not cut down to its last part.
TEST(ParseFlags, UsageNamesTheProgramAsInvoked) {
  Configuration config;
  std::string program = "/opt/tb/bin/tethrin-bridge";
  std::string help = "-help";
  char* argv[] = {program.data(), help.data(), nullptr};
  std::ostringstream err;
  EXPECT_TRUE(ParseFlags(config, 2, argv, err).exit);
  EXPECT_EQ(err.str().substr(0, err.str().find('\n')), "Usage of /opt/tb/bin/tethrin-bridge:");
}

// Address and port are joined as they stand, so an empty address gives :9100 and a port of -1 is
// printed without a range check.
TEST(BindAddress, JoinsAddressAndPortWithOneColon) {
  Configuration config;
  EXPECT_EQ(BindAddress(config), "localhost:9100");
  EXPECT_EQ(WebBindAddress(config), "localhost:9101");  // the web face, on the same host
  EXPECT_EQ(config.MaxClients, 256);
  config.BindAddr = "";
  EXPECT_EQ(BindAddress(config), ":9100");
  config.BindAddr = "::1";
  EXPECT_EQ(BindAddress(config), "::1:9100");  // no brackets: listening on it fails later
  config.BindAddr = "127.0.0.1";
  config.Port = -1;
  EXPECT_EQ(BindAddress(config), "127.0.0.1:-1");
}

// The serials are passed separately because they are not part of the Configuration.
std::string tableText(const Configuration& config, std::vector<std::string> serials = {}) {
  json::Writer w;
  WriteConfigurationTable(config, serials, w);
  return w.take();
}

// Compares the whole text, so an added, missing or reordered key fails. An empty serial list is
// written as [] and not left out. The expected version is a literal in both strings and must
// follow any change of the version.
TEST(ConfigurationTable, HoldsExactlyTheClientKeysInByteOrder) {
  Configuration config;
  EXPECT_EQ(tableText(config),
            R"({"address":"localhost","keep_alive":false,"port":9100,"serials":[],"verbose":false,)"
            R"("version":"0.3.5"})");

  config.BindAddr = "";
  config.IsKeepAliveEnabled = true;
  config.Port = 1234;
  config.Verbose = true;
  // The serial port, simulate and profile settings are set only to show that they stay out of the
  // table.
  config.SerialPort = "/dev/ttyUSB0";
  config.Simulate = true;
  config.Profile = true;
  // Serials keep the order given; sorting would have put the second one first.
  EXPECT_EQ(tableText(config, {"A1B2C3D4E5F6", "0000000000AB"}),
            R"({"address":"","keep_alive":true,"port":1234,"serials":["A1B2C3D4E5F6","0000000000AB"],)"
            R"("verbose":true,"version":"0.3.5"})");
}

}  // namespace
}  // namespace bridge::config
