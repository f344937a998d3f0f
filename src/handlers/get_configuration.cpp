// GETCONFIGURATION handler.
#include "handlers/get_configuration.h"

namespace bridge::handlers {

void writeJson(json::Writer& w, const ConfigurationTable& table) {
  config::WriteConfigurationTable(table.config, table.serials, w);
}

utils::ConfigurationPayload ConfigurationTableOf(const config::Configuration& config,
                                                 std::vector<std::string> serials) {
  return std::make_shared<const ConfigurationTable>(ConfigurationTable{config, std::move(serials)});
}

void GetConfiguration(const utils::ConfigurationPayload& table, utils::SocketResponse& response) {
  response.With(table);
  response.Write();
}

}  // namespace bridge::handlers
