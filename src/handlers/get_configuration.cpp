// GETCONFIGURATION handler.
#include "handlers/get_configuration.h"

namespace bridge::handlers {
namespace {

// Written straight from the settings: every client asks for this table, often.
class ConfigurationPayload final : public utils::Payload {
 public:
  ConfigurationPayload(const config::Configuration& config, std::vector<std::string> serials)
      : config_(config), serials_(std::move(serials)) {}
  void writeJson(json::Writer& w) const override {
    config::WriteConfigurationTable(config_, serials_, w);
  }

 private:
  const config::Configuration& config_;  // the process's settings, which outlive every reply
  std::vector<std::string> serials_;
};

}  // namespace

void GetConfiguration(const config::Configuration& config, std::vector<std::string> serials,
                      utils::SocketResponse& response) {
  response.WithNew<ConfigurationPayload>(config, std::move(serials));
  response.Write();
}

}  // namespace bridge::handlers
