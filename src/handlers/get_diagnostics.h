// GETDIAGNOSTICS: what only the running service knows about its own state, for tethrin-cli doctor
// and for whoever supports a user: its version, options and uptime; the serial ports it saw and
// what it made of each; the adapter and its firmware; the peripherals and whether their packages
// are loaded; the client port's admission settings; the log and the transcript.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "handlers/command.h"
#include "utils/response.h"
#include "packagestore/package_store.h"
#include "usbserial/serial_link.h"

namespace bridge::handlers {

// The service's facts that are fixed at start-up. Each field is one member of the reply.
struct DiagnosticsFacts {
  std::string version;                 // the protocol version GETCONFIGURATION reports
  std::string build;                   // the program's own version
  std::vector<std::string> options;    // the command line options that differ from the defaults
  std::chrono::steady_clock::time_point started;
  std::string platform;                // "linux", "windows"
  // The web face (dashboard and WebSocket): its port (0: off) and which web pages it admits.
  std::int64_t webPort = 0;
  std::vector<std::string> allowedOrigins;
  std::string logFile;                 // empty: the log goes to standard output
  std::string recordFile;              // empty: no -record
};

// What changes while the service runs, read when the command comes.
struct DiagnosticsSources {
  std::function<std::vector<std::string>()> recentLogLines;
  std::function<std::uint64_t()> droppedLogLines;
  std::function<std::uint64_t()> droppedTranscriptEvents;
};

// The payload of GETDIAGNOSTICS: written from the running service when the reply is encoded, at
// once on the I/O thread; everything it refers to outlives the reply.
struct DiagnosticsReport {
  const DiagnosticsFacts& facts;
  const DiagnosticsSources& sources;
  const usbserial::SerialLink& link;
  const packagestore::PackageStore& store;
};
void writeJson(json::Writer& w, const DiagnosticsReport& report);

// Writes the diagnostics object. On the link's I/O thread.
void WriteDiagnostics(json::Writer& w, const DiagnosticsFacts& facts, const DiagnosticsSources& sources,
                      const usbserial::SerialLink& link, const packagestore::PackageStore& store);

// The handler: replies with the diagnostics as its payload; changes nothing.
void GetDiagnostics(const DiagnosticsFacts& facts, const DiagnosticsSources& sources,
                    const usbserial::SerialLink& link, const packagestore::PackageStore& store,
                    utils::SocketResponse& response);

}  // namespace bridge::handlers
