// GETCONFIGURATION handler.
#include "handlers/get_configuration.h"

namespace bridge::handlers {

void GetConfiguration(const config::Configuration& config, std::vector<std::string> serials,
                      utils::SocketResponse& response) {
  // Written straight from the settings (which outlive every reply): every client asks often.
  response.WithNew<utils::FunctionPayload>(
      [&config, serials = std::move(serials)](json::Writer& w) {
        config::WriteConfigurationTable(config, serials, w);
      });
  response.Write();
}

}  // namespace bridge::handlers
