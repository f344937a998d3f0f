// GETCONFIGURATION: the settings clients may see, plus the serials of the loaded device packages.
#pragma once

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "config/configuration.h"
#include "handlers/command.h"
#include "utils/response.h"

namespace bridge::handlers {

// The payload of GETCONFIGURATION: written straight from the settings, which outlive every reply.
struct ConfigurationTable {
  const config::Configuration& config;
  std::vector<std::string> serials;
};
void writeJson(json::Writer& w, const ConfigurationTable& table);

// The table's payload, made once: the settings and the loaded packages do not change once clients
// are served.
utils::ConfigurationPayload ConfigurationTableOf(const config::Configuration& config,
                                                 std::vector<std::string> serials);

// Replies with the configuration table, "serials" included (an empty list, never absent, when
// there are none).
void GetConfiguration(const utils::ConfigurationPayload& table, utils::SocketResponse& response);

}  // namespace bridge::handlers
