// JSON payload writers.
#include "utils/payload.h"

namespace bridge::utils {

void writeJsonValue(json::Writer& w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      w.null();
      return;
    case nlohmann::json::value_t::object:
      w.beginObject();
      for (const auto& [k, item] : v.items()) {  // std::map order: ascending bytes
        w.key(k);
        writeJsonValue(w, item);
      }
      w.endObject();
      return;
    case nlohmann::json::value_t::array:
      w.beginArray();
      for (const auto& item : v) writeJsonValue(w, item);
      w.endArray();
      return;
    case nlohmann::json::value_t::string:
      w.string(v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      w.boolean(v.get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      w.integer(v.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      w.unsignedInteger(v.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      w.number(v.get<double>());
      return;
    case nlohmann::json::value_t::binary:
      w.bytes(v.get_binary());
      return;
  }
}

void JsonPayload::writeJson(json::Writer& w) const { writeJsonValue(w, value_); }

}  // namespace bridge::utils
