// The Configuration's listen address and the table reported to clients.
#include "config/configuration.h"

#include <fmt/format.h>

namespace bridge::config {

std::string BindAddress(const Configuration& config) {
  return fmt::format("{}:{}", config.BindAddr, config.Port);
}

std::string WebBindAddress(const Configuration& config) {
  return fmt::format("{}:{}", config.BindAddr, config.WebPort);
}

void WriteConfigurationTable(const Configuration& config, std::span<const std::string> serials,
                             json::Writer& w) {
  w.beginObject();
  w.key("address");
  w.string(config.BindAddr);
  w.key("keep_alive");
  w.boolean(config.IsKeepAliveEnabled);
  // Clients have always read the port as a JSON number without integer typing; keep it a float
  // so the table is written exactly as they know it.
  w.key("port");
  w.number(static_cast<double>(config.Port));
  w.key("serials");
  w.beginArray();
  for (const auto& serial : serials) w.string(serial);
  w.endArray();
  w.key("verbose");
  w.boolean(config.Verbose);
  w.key("version");
  w.string(config.Version);
  w.endObject();
}

}  // namespace bridge::config
