// GETCONFIGURATION handler.
#include "handlers/get_configuration.h"

namespace bridge::handlers {

void writeJson(json::Writer& w, const ConfigurationTable& table) {
  config::WriteConfigurationTable(table.config, table.serials, w);
}

void GetConfiguration(const config::Configuration& config, std::vector<std::string> serials,
                      utils::SocketResponse& response) {
  response.With(std::make_shared<const ConfigurationTable>(ConfigurationTable{config, std::move(serials)}));
  response.Write();
}

}  // namespace bridge::handlers
