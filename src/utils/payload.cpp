// The table payload.
#include "utils/payload.h"

#include <algorithm>

namespace bridge::utils {

FieldsPayload::FieldsPayload(std::initializer_list<std::pair<std::string, Value>> fields)
    : fields_(fields) {
  // Stable, so fields given under the same key keep their order and find returns the first one
  // given.
  std::stable_sort(fields_.begin(), fields_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

const FieldsPayload::Value* FieldsPayload::find(std::string_view key) const {
  for (const auto& [name, value] : fields_) {
    // Points into fields_, so it must not outlive this payload.
    if (name == key) return &value;
  }
  return nullptr;
}

}  // namespace bridge::utils
