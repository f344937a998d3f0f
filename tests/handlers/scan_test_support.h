// Test helpers for the scan and calibration handlers: a fake ScanContext holding one package and
// one peripheral, small hand-made networks, and a SocketResponse that captures its line.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handlers/response_json.h"
#include "handlers/scan_context.h"
#include "support/run_sync.h"
#include "packagestore/file_info.h"
#include "utils/errors.h"
#include "utils/response.h"

namespace bridge::handlers::testing {

// A linear layer: output j = bias + scale * input j, for `n` values.
inline colorkit::ann::AnnData ScaleModel(std::size_t n, double scale, double bias = 0.0) {
  colorkit::ann::AnnData model;
  model.LayerTypes = {"InputLayer", "LinearLayer"};
  model.Shape = {static_cast<std::int64_t>(n), static_cast<std::int64_t>(n)};
  model.BiasWeights = {std::vector<double>(n, bias)};
  // Only the diagonal is filled, so each output depends on its own input alone and swapping rows
  // and columns changes nothing. With n = 2, scale 2 and bias 1, the input {3, 4} gives {7, 9}.
  std::vector<std::vector<double>> weights(n, std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) weights[j][j] = scale;
  model.Weights = {weights};
  return model;
}

inline packagestore::AnnDescription Model(colorkit::ann::AnnData data, bool ledAfter) {
  packagestore::AnnDescription d;
  d.ApplyLedAdjustementAfterPredict = ledAfter;
  d.Name = "m";
  d.Data = std::move(data);
  return d;
}

inline packagestore::FileInfo Package(std::string serial) {
  packagestore::FileInfo p;
  p.Serial = std::move(serial);
  p.Model = "LM-1";
  p.Name = "demo";
  p.Batch = "B7";
  return p;
}

// One call the handler made to the peripheral side.
struct Call {
  std::string kind;  // "write" or "read"
  std::string serial;
  usbserial::UUID uuid;
  std::vector<std::uint8_t> data;
  std::optional<utils::LedColor> led;
};

// Tests set the public fields before running a handler and inspect `calls` and `stored`
// afterwards. Lookups answer only for the serial of the package or peripheral that was set; reads
// and writes are recorded in call order and answered without checking the serial.
class FakeScanContext final : public ScanContext {
 public:
  FakeScanContext() : log_(logText_, true) {}

  std::shared_ptr<packagestore::FileInfo> package;  // null: no package
  std::optional<PeripheralSnapshot> peripheral;     // nothing: not connected
  // Responses for successive writes; when empty, a write answers with `senseValues`.
  std::deque<base::Result<utils::Response>> writeReplies;
  std::vector<double> senseValues{0.5, 0.25};
  std::vector<Call> calls;
  // Empty until StoreCalibration is called, which lets a test tell that nothing was stored; then
  // white comes first and factor second.
  std::optional<std::pair<std::vector<double>, std::vector<double>>> stored;

  bool HasPackage(const std::string& serial) const override {
    return package && package->Serial == serial;
  }
  std::shared_ptr<const packagestore::FileInfo> Lookup(const std::string& serial) const override {
    return HasPackage(serial) ? package : nullptr;
  }
  std::optional<PeripheralSnapshot> FindConnectedDevice(const std::string& serial) const override {
    // The caller gets a copy, so a snapshot taken before a scan keeps its old ScanCount and a new
    // lookup is needed to see the increase.
    if (peripheral && peripheral->Serial == serial) return peripheral;
    return std::nullopt;
  }
  asio::awaitable<base::Result<utils::Response>> WriteCharacteristic(
      const PeripheralSnapshot& target, usbserial::UUID uuid, std::vector<std::uint8_t> data,
      std::optional<utils::LedColor> led) override {
    // An asio awaitable starts running only when awaited, so `target`, a reference, must still be
    // alive then. The call is recorded before a reply is chosen, so writes given a failing reply
    // are listed too.
    calls.push_back({"write", target.Serial, uuid, std::move(data), led});
    if (!writeReplies.empty()) {
      // Copied out first, because pop_front destroys the queued element. A queued reply also skips
      // the scan branch below, leaving ScanCount as it was.
      auto reply = writeReplies.front();
      writeReplies.pop_front();
      co_return reply;
    }
    if (uuid == usbserial::SpectralScanChar) {
      // The count rises on the fake's own peripheral, not on the caller's `target`.
      if (peripheral) ++peripheral->ScanCount;
      utils::Response r("Scan");
      r.With(utils::SenseValuePayload{senseValues});
      co_return r;
    }
    co_return utils::Response("BleWriteAck");
  }
  asio::awaitable<base::Result<utils::Response>> ReadCharacteristic(std::string serial,
                                                                    usbserial::UUID uuid) override {
    calls.push_back({"read", serial, uuid, {}, std::nullopt});
    co_return utils::Response("BluetoothData");
  }
  bool StoreCalibration(const std::string&, std::vector<double> white,
                        std::vector<double> factor) override {
    // A second call replaces the first pair, so only the latest calibration is kept. The serial is
    // ignored.
    stored.emplace(std::move(white), std::move(factor));
    return true;
  }
  base::Log& Log() override { return log_; }
  std::string logText() const { return logText_.str(); }

 private:
  // Declared before log_ because members are built in declaration order and log_ is constructed
  // from this stream.
  std::ostringstream logText_;
  base::Log log_;
};

// A connected peripheral of `type` with serial `serial`.
inline PeripheralSnapshot Peripheral(std::string serial, std::string type = "lumeno") {
  PeripheralSnapshot p;
  p.Serial = std::move(serial);
  p.Type = std::move(type);
  return p;
}

// Captures the lines a handler writes.
struct Replies {
  std::vector<std::string> lines;
  utils::SocketResponse response(std::string event) {
    // The callback holds `this`, so the Replies object must outlive the response and stay where it
    // is.
    return utils::SocketResponse(std::move(event),
                                 [this](const utils::Response& r) { lines.push_back(handlers::EncodeResponse(r)); });
  }
  nlohmann::json only() const {
    // This check does not stop the test on failure, so the empty case is handled below, as back()
    // on an empty vector is undefined. With several lines the last is parsed; an empty line, as
    // from a failed encoding, makes parse throw.
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
  }
};

}  // namespace bridge::handlers::testing
