// Messages of the service as short readable text: the info summary, peripheral records and the
// one-line form of every event that `watch` prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/client.h"
#include "cli/render.h"

namespace bridge::cli {

// The reading of a SCAN reply's payload; nothing when it has no curve or no Lab value.
std::optional<ScanView> ScanFromPayload(const nlohmann::json& payload);

// What a device type does, for people: "reads temperatures; no scans, no calibration"; empty for
// an unknown type.
std::string DeviceTypeAbility(std::string_view type);

// "lumeno 1E0000000002, firmware 60.23, battery 88 %, signal -52 dBm, calibrated"
std::string DescribePeripheral(const nlohmann::json& record);

// The GETCONFIGURATION and GETTETHRIN payloads as a few indented summary lines.
std::vector<std::string> DescribeConfiguration(const nlohmann::json& payload);
std::vector<std::string> DescribeTethrin(const nlohmann::json& payload);

// The message's important fields after its event name, e.g. "DeviceDisconnected  CA1000000003
// (reason 0202)  ek-connection-timed-out: the link ..."; `time` goes in front.
std::string WatchLine(const Message& message, const std::string& time);

}  // namespace bridge::cli
