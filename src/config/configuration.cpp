// The Configuration's listen address and the table reported to clients.
#include "config/configuration.h"

#include <fmt/format.h>

namespace bridge::config {

std::string BindAddress(const Configuration& config) {
  return fmt::format("{}:{}", config.BindAddr, config.Port);
}

nlohmann::json ConfigurationTable(const Configuration& config) {
  // Clients have always read the port as a JSON number without integer typing; keep it a float
  // so the table is written exactly as they know it.
  return nlohmann::json::object({
      {"address", config.BindAddr},
      {"keep_alive", config.IsKeepAliveEnabled},
      {"port", static_cast<double>(config.Port)},
      {"verbose", config.Verbose},
      {"version", config.Version},
  });
}

}  // namespace bridge::config
