// JSON payload writers.
#include "utils/payload.h"

#include <algorithm>

namespace bridge::utils {

// Sorts the fields once on construction, so writeJson can emit them in key order as they stand.
// The stable sort keeps duplicate keys in the order given; writeJson writes them all, while find
// returns the first.
FieldsPayload::FieldsPayload(std::initializer_list<std::pair<std::string, Value>> fields)
    : fields_(fields) {
  std::stable_sort(fields_.begin(), fields_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void FieldsPayload::writeJson(json::Writer& w) const {
  w.beginObject();
  for (const auto& [key, value] : fields_) {
    w.key(key);
    if (const auto* text = std::get_if<std::string>(&value)) {
      w.string(*text);
    } else {
      // Value has just two alternatives, so what is not text is the integer.
      w.integer(std::get<std::int64_t>(value));
    }
  }
  w.endObject();
}

const FieldsPayload::Value* FieldsPayload::find(std::string_view key) const {
  for (const auto& [name, value] : fields_) {
    if (name == key) return &value;
  }
  return nullptr;
}

}  // namespace bridge::utils
