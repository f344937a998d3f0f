// GETCONFIGURATION handler.
#include "handlers/get_configuration.h"

namespace bridge::handlers {

void GetConfiguration(const config::Configuration& config, const std::vector<std::string>& serials,
                      utils::SocketResponse& response) {
  nlohmann::json table = config::ConfigurationTable(config);
  table["serials"] = nlohmann::json::array();
  for (const auto& serial : serials) table["serials"].push_back(serial);
  response.WithNew<utils::JsonPayload>(std::move(table));
  response.Write();
}

}  // namespace bridge::handlers
